/*
 * Turns what the user gave for one side, a client name, a directory or both, into a store, and
 * fills in what was not given. A name picks the store from the registry, and that store finds its
 * own directory if none came with it; a directory alone has to match exactly one client. Both
 * references are read to choose the branch, then overwritten with the display name and the
 * absolute directory.
 */
#include "app/ResolveStore.h"

#include <boost/filesystem/operations.hpp>
#include <vector>

#include "app/SideDirectory.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "store/ClientRegistry.h"

namespace {

std::unique_ptr<ITorrentStateStore> NamedStore(const std::string& optionName,
                                               const std::string& clientName) {
    const ClientEntry* client = FindClient(clientName);
    if (client == nullptr) {
        throw Exception("Unknown torrent client \"" + Printable(clientName) + "\" for --" +
                        optionName + " (known clients: " + KnownClientNames() + ")");
    }
    return client->makeStore();
}

// The one client whose state configDir holds; a directory that holds none is told what each
// client needs.
std::unique_ptr<ITorrentStateStore> GuessedStore(const std::string& optionName,
                                                 const boost::filesystem::path& configDir) {
    // Comes before the clients are asked, so a missing directory is reported as such and not as
    // one that no client matched.
    CheckSideDirectory(optionName, configDir);
    const std::vector<const ClientEntry*> clients = ClientsOf(configDir);
    if (clients.size() == 1) {
        return clients.front()->makeStore();
    }
    if (clients.empty()) {
        throw Exception(SideDirectoryMessage("No torrent client matched configuration directory",
                                             optionName, configDir) +
                        " has " + WhatEveryClientNeeds());
    }
    // Several matches are refused, not settled by registry order; giving the client's name too
    // avoids the guess.
    throw Exception(
        SideDirectoryMessage("More than one torrent client matched configuration directory",
                             optionName, configDir) +
        " (known clients: " + KnownClientNames() + ")");
}

}  // namespace

std::unique_ptr<ITorrentStateStore> ResolveStore(const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir) {
    std::unique_ptr<ITorrentStateStore> store;
    if (!clientName.empty()) {
        store = NamedStore(optionName, clientName);
        if (configDir.empty()) {
            configDir = store->FindConfigDir();
            if (configDir.empty()) {
                throw Exception("No configuration directory found for " + optionName +
                                " torrent client");
            }
        }
    } else if (!configDir.empty()) {
        store = GuessedStore(optionName, configDir);
    } else {
        throw Exception(optionName +
                        " torrent client name and/or configuration directory are not specified");
    }
    // A named target client that makes new configurations may be given a directory that does not
    // exist yet (a new qBittorrent profile or Deluge directory); its store decides whether it
    // takes it. A source's directory must exist.
    boost::system::error_code error;
    // Has to be worked out before clientName is overwritten below, since an empty name is what
    // marks a guessed client. symlink_status does not follow links, so a dangling link is not new
    // and goes to CanonicalSideDirectory, which refuses it; so does a path whose status cannot be
    // read.
    const bool isNew = optionName == "target" && !clientName.empty() &&
                       store->TakesNewConfigDir() &&
                       boost::filesystem::symlink_status(configDir, error).type() ==
                           boost::filesystem::file_not_found;
    clientName = store->Name();
    configDir = isNew ? NewSideDirectory(optionName, configDir)
                      : CanonicalSideDirectory(optionName, configDir);
    return store;
}
