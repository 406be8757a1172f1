#include "io/TargetLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Exception.h"
#include "common/Printable.h"
#include "io/TargetFault.h"

namespace fs = boost::filesystem;

namespace {

// Takes the lock of dir in the given mode, without waiting. Returns the directory opened (an
// invalid descriptor when it cannot be read or locked there); throws when another process holds
// it.
UniqueFd Lock(const fs::path& dir, int mode) {
    UniqueFd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        return fd;
    }
    if (flock(fd.Get(), mode | LOCK_NB) == 0) {
        return fd;
    }
    if (errno != EWOULDBLOCK) {
        return UniqueFd();  // no flock(2) here (some network file systems): nothing to hold
    }
    struct stat status;
    const pid_t holder =
        fstat(fd.Get(), &status) == 0 ? TargetLock::Holder(status.st_dev, status.st_ino) : 0;
    throw Exception("another torrent-mover run is writing " + Printable(dir.string()) + " (PID " +
                    (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ")");
}

}  // namespace

TargetLock::TargetLock(const fs::path& dir) {
    const fs::path parent = dir.parent_path();
    struct stat status;
    if (lstat(dir.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            throw Exception(FileFailure("Unable to lock", dir, errno));
        }
        above = Lock(parent, LOCK_EX);
        return;
    }
    above = Lock(parent, LOCK_SH);
    target = Lock(dir, LOCK_EX);
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954895 0 EOF", the device's
// major and minor number in hexadecimal, the inode number in decimal.
pid_t TargetLock::Holder(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" ||
            access != "WRITE") {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &node) == 3 &&
            makedev(major, minor) == device && node == inode) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}
