#include "app/ResolveStore.h"

#include "app/Clients.h"
#include "app/SideDirectory.h"
#include "common/Exception.h"
#include "common/Printable.h"

std::unique_ptr<ITorrentStateStore> ResolveStore(StoreFactory& factory,
                                                 const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir) {
    std::unique_ptr<ITorrentStateStore> store;
    if (!clientName.empty()) {
        store = factory.CreateForClient(ClientIdFromNameOrList(optionName, clientName));
        if (configDir.empty()) {
            configDir = store->FindConfigDir();
            if (configDir.empty()) {
                throw Exception("No configuration directory found for " + optionName +
                                " torrent client");
            }
        }
    } else if (!configDir.empty()) {
        CheckSideDirectory(optionName, configDir);
        try {
            store = factory.GuessByConfigDir(configDir);
        } catch (const Exception& error) {
            throw Exception(SideDirectoryMessage(error.what(), optionName, configDir) +
                            " (known clients: " + KnownClientNames() + ")");
        }
    } else {
        throw Exception(optionName +
                        " torrent client name and/or configuration directory are not specified");
    }
    clientName = ClientIdToName(store->GetClient());
    configDir = CanonicalSideDirectory(optionName, configDir);
    return store;
}
