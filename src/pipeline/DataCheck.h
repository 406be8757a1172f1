#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/Box.h"

// The file of a torrent whose data is not where the torrent says.
struct MissingData {
    std::string path;          // the absolute path looked up
    int error = 0;             // stat's errno, or 0 when something is there but not the file's data
    bool isFile = false;       // with error 0: a regular file, of the wrong size
    std::uint64_t size = 0;    // of that file
    std::uint64_t least = 0;   // the bytes its present blocks reach to
    std::uint64_t length = 0;  // the file's length in the metainfo

    // "<path>: No such file or directory", "<path>: not a regular file", "<path>: 10 bytes, the
    // torrent's file has 20" or "<path>: 10 bytes, its data present reaches to byte 15";
    // control bytes escaped.
    std::string Describe() const;
};

// Looks for the data the source says is there: every file of box that is wanted and has a block
// present is looked up, with one stat(2), at box.savePath joined with its place on disk (the
// file's pathOnDisk, else its new path, else the metainfo's path). It must be a regular file no
// longer than the metainfo's length and at least as long as its last present block reaches.
// The first file that is not returns what is wrong with it; it reads no data. Nothing is looked
// up for a torrent without metadata, with completionUnknown, with a save path that is not
// absolute, or whose metainfo cannot be read (its writer says so). Safe on distinct boxes, and
// on one, from several threads; never throws but std::bad_alloc.
std::optional<MissingData> FindMissingData(const Box& box);
