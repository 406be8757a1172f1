#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/IFileStreamProvider.h"

// Hashes pieces of a torrent's payload where it lies, to learn whether they reached the disk.
// Opens each file through the provider once, when a piece first needs it, and keeps it open for
// the checker's life. Not thread-safe: one checker per torrent and thread.
class PieceCheck {
public:
    struct File {
        boost::filesystem::path path;  // where the file's data lies
        std::uint64_t length = 0;      // its length in the metainfo
    };

    // files in payload order; pieces the 20-byte digests of pieces of pieceLength bytes (> 0),
    // the last one shorter. The provider must outlive the checker.
    PieceCheck(std::vector<File> files, std::uint64_t pieceLength, std::string_view pieces,
               IFileStreamProvider& provider);

    // Whether piece index (< the number of pieces) is on disk as the metainfo has it: false when
    // a file it lies in cannot be opened or is too short, or its bytes hash to another digest.
    // Never throws but std::bad_alloc.
    bool Matches(std::uint64_t index);

private:
    bool ReadSpan(std::size_t file, std::uint64_t offset, char* out, std::uint64_t length);

    std::vector<File> files;
    std::vector<std::uint64_t> offsets;  // of each file in the payload
    std::uint64_t pieceLength;
    std::string_view pieces;
    IFileStreamProvider& provider;
    std::vector<std::unique_ptr<std::istream>> streams;  // by file, opened on first use
    std::vector<bool> unreadable;                        // by file, once opening failed
    std::string buffer;
};
