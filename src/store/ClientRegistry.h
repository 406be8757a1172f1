#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>
#include <vector>

#include "store/ITorrentStateStore.h"

// The clients the program knows: the one place that names them all. Everything the program says
// or does about clients as a set (names, guessing a directory's client, --help's clients and
// directions, the running clients, the default directories) comes from this table. Adding a
// client is its folder under src/ and one entry here.

struct ClientEntry {
    // A new store of the client (its name, its directories, its reader and writer).
    std::unique_ptr<ITorrentStateStore> (*makeStore)();
    // The client's programs, by the name /proc/<pid>/comm shows: "transmission-daemon".
    std::vector<std::string> programs;
    // The options that give those programs their directory ("-g", "--config-dir"); without one,
    // a program uses the store's DefaultDirs.
    std::vector<std::string> dirOptions;
};

// Every client, in the order --help lists them.
const std::vector<ClientEntry>& Clients();

// The client whose store's Name is name in any letter case (under the global locale), or null.
const ClientEntry* FindClient(const std::string& name);

// The clients whose store's IsValidConfigDir accepts configDir, in table order.
std::vector<const ClientEntry*> ClientsOf(const boost::filesystem::path& configDir);

// The clients' names joined by ", ": "Deluge, Transmission, qBittorrent".
std::string KnownClientNames();

// What a directory lacks that matches no client, each client's ConfigDirNeeds in turn:
// "neither state/torrents.state (Deluge), torrents/ and resume/ (Transmission) nor BT_backup
// (qBittorrent)" ("no <needs> (<name>)" for a single client).
std::string WhatEveryClientNeeds();

// "<source> -> <target>" for every pair of distinct clients where the first can be read and the
// second written (ITorrentStateStore::CanExport, CanImport), in table order.
std::vector<std::string> SupportedDirections();
