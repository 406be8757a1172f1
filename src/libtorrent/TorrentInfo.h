#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Field.h"

// The facts of a torrent's metainfo that its resume data is read against: the name, the piece
// length and the files in metainfo order. A plain value.
struct TorrentInfo {
    struct File {
        std::uint64_t length = 0;
        std::string path;  // relative, the torrent's top folder included: "name/dir/file"
    };

    std::string name;               // see MetainfoName
    std::uint64_t pieceLength = 0;  // 0 when the metainfo gives none
    std::vector<File> files;        // one file named "name" for a single-file torrent
};

// The display name of the metainfo's info dictionary: "name.utf-8" where a client wrote one,
// else "name". Throws FieldError when neither is a byte string.
std::string MetainfoName(const Field& info);

// Reads the info dictionary of a metainfo. Throws FieldError, naming the key path and the value,
// when info is not a dictionary, has no name, or a length, path or piece length of the wrong
// kind.
TorrentInfo ReadTorrentInfo(const Field& info);
