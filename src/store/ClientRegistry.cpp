/*
 * Answers questions about the clients as a set by walking one table in its order. The table holds
 * functions that make stores, not stores, so each walk makes short-lived ones to ask for names,
 * needs and abilities. The entry pointers handed out lead into the table itself, so callers don't
 * own them.
 */
#include "store/ClientRegistry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <locale>

#include "deluge/DelugeStateStore.h"
#include "qbittorrent/QBittorrentStateStore.h"
#include "rtorrent/RTorrentStateStore.h"
#include "transmission/TransmissionStateStore.h"

namespace {

// Gives every store type a function of the same signature, which lets the table hold a plain
// pointer to it.
template <typename Store>
std::unique_ptr<ITorrentStateStore> Make() {
    return std::make_unique<Store>();
}

}  // namespace

const std::vector<ClientEntry>& Clients() {
    // Built on the first call, which the language makes safe among threads, and constant
    // afterwards, so pointers to its entries stay good until static objects are destroyed.
    static const std::vector<ClientEntry> clients = {
        {Make<DelugeStateStore>, {"deluged", "deluge-gtk", "deluge"}, {"-c", "--config"}},
        {Make<TransmissionStateStore>,
         {"transmission-daemon", "transmission-gtk", "transmission-qt"},
         {"-g", "--config-dir"}},
        {Make<QBittorrentStateStore>, {"qbittorrent", "qbittorrent-nox"}, {"--profile"}},
        {Make<RTorrentStateStore>, {"rtorrent"}, {"-s"}},
    };
    return clients;
}

const ClientEntry* FindClient(const std::string& name) {
    for (const ClientEntry& client : Clients()) {
        if (boost::algorithm::iequals(name, client.makeStore()->Name(), std::locale())) {
            return &client;
        }
    }
    return nullptr;
}

std::vector<const ClientEntry*> ClientsOf(const boost::filesystem::path& configDir) {
    std::vector<const ClientEntry*> found;
    for (const ClientEntry& client : Clients()) {
        if (client.makeStore()->IsValidConfigDir(configDir)) {
            found.push_back(&client);
        }
    }
    return found;
}

std::string KnownClientNames() {
    std::string names;
    for (const ClientEntry& client : Clients()) {
        names += (names.empty() ? "" : ", ") + client.makeStore()->Name();
    }
    return names;
}

std::string WhatEveryClientNeeds() {
    const std::vector<ClientEntry>& clients = Clients();
    std::string needs = clients.size() == 1 ? "no " : "neither ";
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::unique_ptr<ITorrentStateStore> store = clients[i].makeStore();
        // For clients A, B and C the separators are "", ", " and " nor ", giving "neither a (A), b
        // (B) nor c (C)". Testing i == 0 first keeps " nor " away from a single client, which is
        // also the last.
        needs += (i == 0                    ? ""
                  : i + 1 == clients.size() ? " nor "
                                            : ", ") +
                 store->ConfigDirNeeds() + " (" + store->Name() + ")";
    }
    return needs;
}

std::vector<std::string> SupportedDirections() {
    std::vector<std::string> directions;
    for (const ClientEntry& source : Clients()) {
        const std::unique_ptr<ITorrentStateStore> reader = source.makeStore();
        if (!reader->CanExport()) {
            continue;
        }
        for (const ClientEntry& target : Clients()) {
            const std::unique_ptr<ITorrentStateStore> writer = target.makeStore();
            // Entries are told apart by address, which works because both loops walk the same
            // table by reference.
            if (&target != &source && writer->CanImport()) {
                directions.push_back(reader->Name() + " -> " + writer->Name());
            }
        }
    }
    return directions;
}
