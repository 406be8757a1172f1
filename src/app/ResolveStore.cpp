/*
 * Turns what the user gave for one side, a client name, a directory or both, into a store. The
 * store is made by name or guessed from the directory; then both in-out arguments are overwritten
 * with the store's client name and a resolved path, so the caller continues with values that agree
 * with the store.
 */
#include "app/ResolveStore.h"

#include <boost/filesystem/operations.hpp>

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
        // Checked before the guess, so that a missing directory is reported as missing and not as
        // one whose client is unknown.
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
    // A named client that makes new configurations may be given a directory that does not exist
    // yet (a new qBittorrent profile); its store decides whether it takes it.
    boost::system::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing: it goes to
    // CanonicalSideDirectory, whose check then throws that it does not exist.
    const bool isNew = !clientName.empty() && store->TakesNewConfigDir() &&
                       boost::filesystem::symlink_status(configDir, error).type() ==
                           boost::filesystem::file_not_found;
    clientName = ClientIdToName(store->GetClient());
    configDir = isNew ? NewSideDirectory(optionName, configDir)
                      : CanonicalSideDirectory(optionName, configDir);
    return store;
}
