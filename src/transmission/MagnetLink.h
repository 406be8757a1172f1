#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a magnet link that identify a torrent without metadata, and the link built from
// them. Pure functions; nothing is thrown but allocation failures.
struct MagnetLink {
    std::string infoHash;               // v1 info-hash, 40 lower-case hex digits
    std::string name;                   // "dn", percent-decoded; may be empty
    std::vector<std::string> trackers;  // every "tr", percent-decoded, in link order
};

// Reads "magnet:?xt=urn:btih:<40 hex digits or 32 base32 characters>&dn=...&tr=...". Parameter
// values are percent-decoded; a "+" stays a "+", as Transmission reads it. Nothing when text is
// not a magnet link or has no v1 info-hash.
std::optional<MagnetLink> ParseMagnetLink(std::string_view text);

// The link for link's parts, each value percent-encoded (only unreserved characters stay).
std::string FormatMagnetLink(const MagnetLink& link);
