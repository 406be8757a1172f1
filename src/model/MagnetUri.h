#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a magnet link says of a torrent whose metadata is not known.
struct MagnetUri {
    std::string infoHash;               // v1 info-hash, 40 lower-case hex digits
    std::string name;                   // "dn", percent-decoded; empty when absent
    std::vector<std::string> trackers;  // every "tr", percent-decoded, in order
};

// Parses "magnet:?xt=urn:btih:<hash>&dn=...&tr=...". The hash is 40 hexadecimal digits (either
// case) or 32 base32 characters; the first "xt" with a v1 hash counts, other parameters are
// ignored. Values are percent-decoded; '+' stays '+', as Transmission and libtorrent read it.
// Throws Exception with the reason ("magnet link has no xt=urn:btih: info-hash") for anything
// else. Pure function, any thread.
MagnetUri ParseMagnetUri(std::string_view uri);
