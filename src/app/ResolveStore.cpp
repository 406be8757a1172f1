#include "app/ResolveStore.h"

#include "common/Exception.h"

#include <boost/filesystem/operations.hpp>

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
    configDir = boost::filesystem::canonical(configDir, boost::filesystem::current_path());
    return store;
}
