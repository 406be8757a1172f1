#include "io/StagingDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace fs = boost::filesystem;

namespace {

// Up to limit entries of dir, or -1.
long Entries(const fs::path& dir, long limit) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return -1;
    }
    long count = 0;
    // With a limit of 1 the loop ends at the first real entry, so the emptiness test need not read
    // a large directory through.
    while (count < limit) {
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(stream);
    return count;
}

}  // namespace

bool IsEmptyDirectory(const fs::path& dir) {
    return Entries(dir, 1) == 0;
}

long CountEntries(const fs::path& dir) {
    return Entries(dir, LONG_MAX);
}

bool MakeStagingDirectory(const fs::path& dir, const fs::path& staging) {
    struct stat status;
    struct stat parent;
    const fs::path above = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    // lstat makes a link fail the directory test, and a device number that differs from the
    // parent's reveals a mount point.
    if (lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        stat(above.c_str(), &parent) != 0 || parent.st_dev != status.st_dev ||
        access(dir.c_str(), W_OK) != 0 || llistxattr(dir.c_str(), nullptr, 0) > 0 ||
        !IsEmptyDirectory(dir)) {
        return false;
    }
    if (mkdir(staging.c_str(), 0700) != 0) {
        return false;
    }
    // The umask can cut the mode given to mkdir, so the exact bits are set in a separate step.
    if (chmod(staging.c_str(), status.st_mode & 07777) != 0 ||
        ((status.st_uid != geteuid() || status.st_gid != getegid()) &&
         lchown(staging.c_str(), status.st_uid, status.st_gid) != 0)) {
        rmdir(staging.c_str());
        return false;
    }
    return true;
}

int ExchangeDirectories(const fs::path& a, const fs::path& b) {
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
    return ENOSYS;
#endif
}
