#include "app/ResolveStore.h"

#include <boost/filesystem/operations.hpp>

#include "common/Exception.h"

std::unique_ptr<ITorrentStateStore> ResolveStore(StoreFactory& factory,
                                                 const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir) {
    std::unique_ptr<ITorrentStateStore> store;
    if (!clientName.empty()) {
        store = factory.CreateForClient(ClientIdFromName(clientName));
        if (configDir.empty()) {
            configDir = store->FindConfigDir();
            if (configDir.empty()) {
                throw Exception("No configuration directory found for " + optionName +
                                " torrent client");
            }
        }
    } else if (!configDir.empty()) {
        store = factory.GuessByConfigDir(configDir);
    } else {
        throw Exception(optionName +
                        " torrent client name and/or configuration directory are not specified");
    }
    clientName = ClientIdToName(store->GetClient());
    // A named client may be given a directory that does not exist yet (a new qBittorrent
    // profile); its store decides whether it takes it.
    configDir = boost::filesystem::weakly_canonical(boost::filesystem::absolute(configDir));
    return store;
}
