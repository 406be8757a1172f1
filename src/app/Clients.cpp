/*
 * Works out which clients exist and which migrations are possible by asking the enumeration's name
 * function and the stores, so no list is kept here. The other functions build on KnownClients, and
 * its order decides the order of names and directions in the output.
 */
#include "app/Clients.h"

#include <cstdint>
#include <exception>

#include "common/Exception.h"
#include "common/Printable.h"

// ClientIdToName throws for the first value past the enumeration.
std::vector<ClientId> KnownClients() {
    std::vector<ClientId> clients;
    // The loop has no bound of its own; the exception ends it. Client values must therefore run
    // from 0 without a gap, since anything after a gap would not be found.
    for (std::int32_t value = 0;; ++value) {
        try {
            ClientIdToName(static_cast<ClientId>(value));
        } catch (const std::exception&) {
            return clients;
        }
        clients.push_back(static_cast<ClientId>(value));
    }
}

std::string KnownClientNames() {
    std::string names;
    for (const ClientId client : KnownClients()) {
        names += (names.empty() ? "" : ", ") + ClientIdToName(client);
    }
    return names;
}

ClientId ClientIdFromNameOrList(const std::string& side, const std::string& name) {
    try {
        return ClientIdFromName(name);
    } catch (const std::exception&) {
        // Replaces the lookup's own error with one that names the option and lists the valid
        // choices.
        throw Exception("Unknown torrent client \"" + Printable(name) + "\" for --" + side +
                        " (known clients: " + KnownClientNames() + ")");
    }
}

std::vector<std::string> SupportedDirections(StoreFactory& factory) {
    std::vector<std::string> directions;
    for (const ClientId source : KnownClients()) {
        if (!factory.CreateForClient(source)->CanExport()) {
            continue;
        }
        for (const ClientId target : KnownClients()) {
            // The inequality is tested first, so no store is created for a client paired with
            // itself.
            if (target != source && factory.CreateForClient(target)->CanImport()) {
                directions.push_back(ClientIdToName(source) + " -> " + ClientIdToName(target));
            }
        }
    }
    return directions;
}
