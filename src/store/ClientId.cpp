/*
 * Maps each client to its display name and back through one set of strings, so the two directions
 * can't disagree. Both functions end in the same throw when nothing matches.
 */
#include "store/ClientId.h"

#include <boost/algorithm/string/predicate.hpp>
#include <locale>

#include "common/Exception.h"

namespace {

const std::string delugeName = "Deluge";
const std::string transmissionName = "Transmission";
const std::string qBittorrentName = "qBittorrent";
const std::string rTorrentName = "rTorrent";

}  // namespace

std::string ClientIdToName(ClientId client) {
    switch (client) {
        case ClientId::Deluge:
            return delugeName;
        case ClientId::Transmission:
            return transmissionName;
        case ClientId::QBittorrent:
            return qBittorrentName;
        case ClientId::RTorrent:
            return rTorrentName;
    }
    // Reached by a value cast from outside the enumeration, such as 4. The switch has no default,
    // so a compiler can warn when a new enumerator lacks a case.
    throw Exception("Unknown torrent client");
}

ClientId ClientIdFromName(std::string name) {
    // The whole name has to match: "DELUGE" is found, "deluge-gtk" is not.
    if (boost::algorithm::iequals(name, delugeName, std::locale())) {
        return ClientId::Deluge;
    }
    if (boost::algorithm::iequals(name, transmissionName, std::locale())) {
        return ClientId::Transmission;
    }
    if (boost::algorithm::iequals(name, qBittorrentName, std::locale())) {
        return ClientId::QBittorrent;
    }
    if (boost::algorithm::iequals(name, rTorrentName, std::locale())) {
        return ClientId::RTorrent;
    }
    throw Exception("Unknown torrent client");
}
