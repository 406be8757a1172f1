#pragma once

#include <string>
#include <vector>

#include "store/ClientId.h"
#include "store/StoreFactory.h"

// What the program knows of clients, for --help and messages, taken from ClientId and the
// stores themselves so that it follows them.

// Every value of ClientId, in order.
std::vector<ClientId> KnownClients();

// Their display names joined by ", ": "Deluge, Transmission".
std::string KnownClientNames();

// The client named name (any letter case), for the option of side ("source", "target"). Throws
// Exception "Unknown torrent client \"<name>\" for --<side> (known clients: ...)" for any other.
ClientId ClientIdFromNameOrList(const std::string& side, const std::string& name);

// "<source> -> <target>" for every pair of distinct clients where the first can be read and the
// second written (ITorrentStateStore::CanExport, CanImport).
std::vector<std::string> SupportedDirections(StoreFactory& factory);
