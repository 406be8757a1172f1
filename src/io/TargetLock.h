#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>

#include "io/UniqueFd.h"

// One run at a time per target directory: flock(2) locks held while the object lives and
// released by the kernel when the process ends, however it ends. A run takes its target
// directory exclusively and the directory above it shared; a run that is to make its target
// directory (a new qBittorrent profile) takes the directory above exclusively instead, until its
// own exists. Nothing is written for them, so that an empty directory stays empty and a killed
// run leaves nothing behind. Another process that holds a lock is found by its PID in
// /proc/locks. Not thread-safe.
class TargetLock {
public:
    // Throws Exception "another torrent-mover run is writing <dir> (PID N)" when another process
    // holds a lock in the way (<dir> the directory locked, "PID unknown" when /proc does not
    // tell), or "Unable to lock <dir>: <reason>" when the directory cannot be opened. A
    // directory that cannot be read, or a file system without flock(2), is not locked.
    explicit TargetLock(const boost::filesystem::path& dir);

    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // The process that holds an exclusive flock(2) on the file or directory with this device
    // and inode number, from /proc/locks; 0 when none is found.
    static pid_t Holder(dev_t device, ino_t inode);

private:
    UniqueFd target;
    UniqueFd above;
};
