#pragma once

#include <cstdint>
#include <string>

// The supported torrent clients. Walk them by integer value from Deluge to RTorrent.
enum class ClientId : std::int32_t {
    Deluge = 0,
    Transmission = 1,
    QBittorrent = 2,
    RTorrent = 3,
};

// Display name of a client ("Deluge", "Transmission", "qBittorrent", "rTorrent"). Throws Exception
// "Unknown torrent client" for a value outside the enumeration.
std::string ClientIdToName(ClientId client);

// The client whose display name matches name, ignoring letter case under the global locale.
// Throws Exception "Unknown torrent client" for anything else, the empty name included.
ClientId ClientIdFromName(std::string name);
