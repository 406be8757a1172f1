#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>

#include "io/IFileStreamProvider.h"
#include "io/UniqueFd.h"

// One run at a time per target directory: an exclusive flock(2) on the directory itself, held
// while the object lives and released by the kernel when the process ends, however it ends.
// Nothing is written for it, so that an empty directory (a new qBittorrent profile) stays empty
// and a killed run leaves nothing behind. Another process that holds the lock is found by its
// PID in /proc/locks. A directory that does not exist yet is created first through the provider
// (and so taken back with a run that fails). Not thread-safe.
class TargetLock {
public:
    // Throws Exception "another torrent-mover run is writing <dir> (PID N)" when another
    // process holds the lock ("(PID unknown)" when /proc does not tell), "Unable to lock <dir>:
    // <reason>" when the directory cannot be opened, or what the provider throws. A file system
    // without flock(2) on directories is not locked.
    TargetLock(const boost::filesystem::path& dir, IFileStreamProvider& provider);

    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // The process that holds an exclusive flock(2) on the file or directory with this device
    // and inode number, from /proc/locks; 0 when none is found.
    static pid_t Holder(dev_t device, ino_t inode);

private:
    UniqueFd fd;
};
