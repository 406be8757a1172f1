#pragma once

#include <string>
#include <string_view>

// The SHA-1 digest of bytes, 20 raw bytes: what BitTorrent v1 hashes an "info" dictionary with
// to get the torrent's info-hash. A pure function.
std::string Sha1(std::string_view bytes);
