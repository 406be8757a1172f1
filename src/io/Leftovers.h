#pragma once

#include <time.h>

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>
#include <vector>

// What an interrupted run of this program (killed, or stopped by a power cut) left in a directory
// that a run writes: temporary files "<name>.tmp.<stamp>" (or "<name>.tmp.<stamp>.<n>", staged
// under another name because that one was taken) in the directory, and its stand-in
// "<dir>.tmp.<stamp>" beside it, a directory of files; <stamp> is a transaction's time stamp
// (see MigrationTransaction::TimeStamp). An entry is taken for one only when all of it can be
// attributed to such a run: of that name, a regular file, a stand-in of regular files or one of
// directories only (a chain of new directories that had not appeared yet), no symbolic link,
// owned by this user or by the owner of the directory it is in, last changed before startedAt,
// and of another stamp than ownStamp. Nothing else is
// touched, and a run that still lives keeps its files: callers hold the target's lock (see
// TargetLock.h).

struct LeftoverSweep {
    std::vector<boost::filesystem::path> found;  // the temporary files and stand-ins, by path
    std::size_t files = 0;  // files found, or when removing removed; a stand-in's one by one
};

// Adds the leftovers of dir to sweep and, when remove, removes them. Directories are opened
// without following a symbolic link at dir; its parent's path is followed. Never throws but
// std::bad_alloc.
void SweepLeftovers(const boost::filesystem::path& dir, const std::string& ownStamp,
                    const timespec& startedAt, bool remove, LeftoverSweep& sweep);
