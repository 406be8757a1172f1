#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/Box.h"

// The file of a torrent whose data is not where the torrent says.
struct MissingData {
    enum class Kind {
        Unreachable,  // stat failed: error says why
        NotAFile,     // something else than a regular file is there
        WrongSize,    // a regular file of size bytes
        ForeignPath,  // the save path is not an absolute path of this machine (C:\...)
    };

    Kind kind = Kind::Unreachable;
    std::string path;          // the absolute path looked up, or the foreign save path
    int error = 0;             // Unreachable: stat's errno
    std::uint64_t size = 0;    // WrongSize: the file's size
    std::uint64_t least = 0;   // the bytes its present blocks reach to
    std::uint64_t length = 0;  // the file's length in the metainfo

    // "<path>: No such file or directory", "<path>: not a regular file", "<path>: 10 bytes, the
    // torrent's file has 20", "<path>: 10 bytes, its data present reaches to byte 15" or
    // "<path>: not a path of this machine"; control bytes escaped.
    std::string Describe() const;
};

// Looks for the data the source says is there: every file of box that is wanted and has a block
// present is looked up, with one stat(2) (fstatat(2) in its folder, opened once, where several
// follow one another in a folder), at box.savePath joined with its place on disk (the
// file's pathOnDisk, else its new path, else the metainfo's path). It must be a regular file no
// longer than the metainfo's length and at least as long as its last present block reaches.
// The first file that is not returns what is wrong with it; it reads no data. Nothing is looked
// up for a torrent without metadata, with completionUnknown, without a save path or whose
// metainfo cannot be read (its writer says so); a save path that is not an absolute POSIX path
// (a Windows one no --map-path rule mapped) holds no data on this machine. Safe on distinct boxes,
// and on one, from several threads; never throws but std::bad_alloc.
std::optional<MissingData> FindMissingData(const Box& box);
