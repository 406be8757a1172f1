/*
 * Checks the table of supported clients from its different sides: looking up a client by name,
 * making its store, recognising it from a directory's contents, and listing clients and directions
 * for messages. An entry's display name is taken from the store it makes, so many checks go
 * through makeStore(). Expected lists follow the table's order, which means that adding or moving
 * a client changes several of them. Directories are built in a TempDir with just enough in them to
 * be recognised.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "deluge/DelugeStateStore.h"
#include "qbittorrent/QBittorrentStateStore.h"
#include "store/ClientRegistry.h"
#include "support/TempDir.h"
#include "transmission/TransmissionStateStore.h"

namespace {

// Turns entries into display names, so that lists can be compared and a failure prints readable
// text. Order and duplicates are kept.
std::vector<std::string> Names(const std::vector<const ClientEntry*>& clients) {
    std::vector<std::string> names;
    for (const ClientEntry* client : clients) {
        names.push_back(client->makeStore()->Name());
    }
    return names;
}

TEST(ClientRegistry, NamesMatchInAnyLetterCaseOnly) {
    const std::map<std::string, std::string> accepted = {{"Deluge", "Deluge"},
                                                         {"deluge", "Deluge"},
                                                         {"DELUGE", "Deluge"},
                                                         {"transmission", "Transmission"},
                                                         {"TrAnSmIsSiOn", "Transmission"},
                                                         {"qbittorrent", "qBittorrent"},
                                                         {"QBittorrent", "qBittorrent"}};
    for (const auto& [name, displayName] : accepted) {
        // The check for null is an ASSERT because the next line uses the pointer; a failure ends
        // the test there instead of crashing it.
        const ClientEntry* client = FindClient(name);
        ASSERT_NE(client, nullptr) << name;
        EXPECT_EQ(client->makeStore()->Name(), displayName);
    }
    // Letter case is the one thing forgiven: blanks are not trimmed, and neither a shortened nor a
    // lengthened name matches.
    for (const char* name : {"", "Deluge ", " Deluge", "Delug", "Transmissions", "qbit"}) {
        EXPECT_EQ(FindClient(name), nullptr) << "accepted \"" << name << "\"";
    }
}

TEST(ClientRegistry, EachEntryMakesANewStoreOfItsClient) {
    const ClientEntry& deluge = *FindClient("deluge");
    const auto first = deluge.makeStore();
    const auto second = deluge.makeStore();
    // Both stores are still alive here, so different addresses prove that they are separate
    // objects. With the first one destroyed, the second could have got the same address.
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<DelugeStateStore*>(first.get()), nullptr);
    // The temporary store lives until the end of the full expression, so the pointer is still
    // valid for the cast.
    EXPECT_NE(dynamic_cast<TransmissionStateStore*>(FindClient("transmission")->makeStore().get()),
              nullptr);
    EXPECT_NE(dynamic_cast<QBittorrentStateStore*>(FindClient("qbittorrent")->makeStore().get()),
              nullptr);
}

// What --help and the messages list, in the table's order.
TEST(ClientRegistry, ListsTheClientsAndTheDirectionsTheyServe) {
    EXPECT_EQ(KnownClientNames(), "Deluge, Transmission, qBittorrent, rTorrent");
    // Four clients with three targets each make twelve directions. Sources and targets both follow
    // the table, and a client is never paired with itself.
    EXPECT_EQ(
        SupportedDirections(),
        (std::vector<std::string>{
            "Deluge -> Transmission", "Deluge -> qBittorrent", "Deluge -> rTorrent",
            "Transmission -> Deluge", "Transmission -> qBittorrent", "Transmission -> rTorrent",
            "qBittorrent -> Deluge", "qBittorrent -> Transmission", "qBittorrent -> rTorrent",
            "rTorrent -> Deluge", "rTorrent -> Transmission", "rTorrent -> qBittorrent"}));
}

TEST(ClientRegistry, FindsTheClientsADirectoryHolds) {
    TempDir temp;
    MakeEmptyDelugeDir(temp.path() / "deluge");
    MakeTransmissionDir(temp.path() / "transmission");
    // An empty BT_backup is enough for qBittorrent, while rTorrent needs the metainfo together
    // with its state file.
    boost::filesystem::create_directories(temp.path() / "qbittorrent" / "BT_backup");
    const std::string hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    WriteFile(temp.path() / "rtorrent" / (hash + ".torrent"), "de");
    WriteFile(temp.path() / "rtorrent" / (hash + ".torrent.rtorrent"), "de");
    // One directory may hold several clients. Each of them is reported, in the table's order, and
    // not just the first match.
    MakeEmptyDelugeDir(temp.path() / "both");
    MakeTransmissionDir(temp.path() / "both");
    const std::map<std::string, std::vector<std::string>> cases = {
        {"deluge", {"Deluge"}},
        {"transmission", {"Transmission"}},
        {"qbittorrent", {"qBittorrent"}},
        {"rtorrent", {"rTorrent"}},
        {"both", {"Deluge", "Transmission"}},
        {"missing", {}},
        {"", {}},
    };
    // The empty name stands for the temporary directory itself. It yields nothing although its
    // subdirectories hold clients, so the search does not descend. A missing directory gives an
    // empty list, not an exception.
    for (const auto& [dir, clients] : cases) {
        EXPECT_EQ(Names(ClientsOf(temp.path() / dir)), clients) << dir;
    }
}

// What a directory that matches no client lacks, for each client in turn.
TEST(ClientRegistry, SaysWhatEachClientNeeds) {
    EXPECT_EQ(WhatEveryClientNeeds(),
              "neither state/torrents.state (Deluge), torrents/ and resume/ (Transmission), "
              "BT_backup (qBittorrent) nor <HASH>.torrent with <HASH>.torrent.rtorrent (rTorrent)");
}

// A process is known by one client alone, which says how its directory is given.
TEST(ClientRegistry, EveryProgramBelongsToOneClient) {
    std::set<std::string> programs;
    for (const ClientEntry& client : Clients()) {
        // Without this check an entry with no programs would pass unnoticed, as the loop below
        // would not run for it.
        EXPECT_FALSE(client.programs.empty()) << client.makeStore()->Name();
        EXPECT_FALSE(client.dirOptions.empty()) << client.makeStore()->Name();
        for (const std::string& program : client.programs) {
            // Linux keeps 15 characters of a process name, so two longer names that agree that far
            // could not be told apart. insert reports false for a repeated name, whether it comes
            // from another client or from the same one.
            EXPECT_TRUE(programs.insert(program.substr(0, 15)).second) << program;
        }
    }
}

}  // namespace
