#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"

// For a target whose client reads the downloaded files where they are (qBittorrent; Deluge and
// rTorrent later): the payload steps that make a torrent's files look as that client would have
// left them, staged through the provider with the rest of the commit. Only files whose path the
// box gives (Box::FileInfo::path) are looked at:
// - a file whose data lies under the source's name for an incomplete file (pathOnDisk,
//   Transmission's "<name>.part") is renamed to its own name, when that name is free;
// - a file that is under neither name loses its pathOnDisk: the client makes it under its own;
// - a wanted file of 0 bytes missing under its own name, in a folder that exists, is created
//   empty (Transmission 3.00 never makes one; qBittorrent refuses the resume data without it).
// Nothing that exists is replaced. The steps become final one after another; last is the path
// of the last one (empty when there is none), for the caller to tie its own files after it
// (IFileStreamProvider::CommitAfter), and each goes into staged (see BoxWriter in
// store/ParallelImport.h). box is the torrent as the client then finds it on disk, when that
// differs from the one given (pathOnDisk cleared where the data is or will be at its own name).
struct InPlacePayload {
    std::optional<Box> box;
    boost::filesystem::path last;
};

// Looks at the disk; box's paths must have been checked to stay inside its save path. Throws
// what the provider throws. Thread-safe on distinct boxes.
InPlacePayload StageInPlacePayload(const Box& box, IFileStreamProvider& fileStreamProvider,
                                   std::vector<boost::filesystem::path>& staged);
