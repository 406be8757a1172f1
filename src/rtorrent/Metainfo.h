#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/Value.h"
#include "model/Box.h"

// What a session's "<HASH>.torrent" says of its torrent, as rtorrent's files depend on it.
struct Metainfo {
    std::string infoHash;  // 40 lower-case hexadecimal digits
    // The info's "name", which rtorrent 0.9.8 takes, and its "name.utf-8" where it has one (else
    // "name" again), which libtorrent, Deluge, qBittorrent and Transmission take.
    std::string name;
    std::string preferredName;
    bool multiFile = false;
    // rtorrent's stand-in for a magnet without metadata ("meta_download" in the info; see
    // SessionFormat.h): infoHash comes from its "pieces", and nothing below is set.
    bool metaDownload = false;
    std::uint64_t pieceLength = 0;
    std::uint64_t pieceCount = 0;      // of the payload, as many as "pieces" holds digests
    std::string pieces;                // the 20-byte SHA-1 digest of each piece, in order
    std::vector<Box::FileInfo> files;  // in metainfo order, their lengths alone set
    // Of a multi-file torrent, each file's path below the torrent's folder, elements joined by
    // '/': "path" as rtorrent takes it, and "path.utf-8" where given as the others take it. Of a
    // single file, name and preferredName.
    std::vector<std::string> paths;
    std::vector<std::string> preferredPaths;
    std::vector<std::vector<std::string>> trackers;  // "announce-list" by tier, else "announce"
    // Whether the info dictionary is bencoded as bencoding requires (keys in ascending order,
    // integers without leading zeros): rtorrent refuses one that is not ("Download has unordered
    // info dictionary").
    bool canonicalInfo = true;
};

// Reads the decoded root of a ".torrent" file. Throws Exception with the reason ("the metainfo
// has no \"name\"") when it is not a metainfo of a single file or of files, or when its pieces
// do not cover its payload exactly. Pure; the result owns its strings.
Metainfo ReadMetainfo(const Value& root);

// As ReadMetainfo, for a caller that knows the info-hash and needs no piece digests (a target
// writing the metainfo it was given): infoHash and pieces are left empty, but for a magnet's
// stand-in, and neither the info dictionary is hashed nor the digests copied. Throws as it.
Metainfo ReadMetainfoFacts(const Value& root);
