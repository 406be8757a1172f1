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

#include "io/FileSteps.h"

namespace fs = boost::filesystem;

namespace {

// Up to limit entries of the directory, or -1. Read through a descriptor of its own, so that
// dirFd's position stays.
long Entries(int dirFd, long limit) {
    // A duplicated descriptor would share its read position with dirFd; opening "." gives an
    // independent one. Once fdopendir succeeds, closedir closes it too.
    const int own = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = own < 0 ? nullptr : fdopendir(own);
    if (stream == nullptr) {
        if (own >= 0) {
            close(own);
        }
        return -1;
    }
    long count = 0;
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

// One entry settles the answer, so the scan stops there; an unreadable directory (-1) counts as
// not empty.
bool IsEmptyDirectory(int dirFd) {
    return Entries(dirFd, 1) == 0;
}

long CountEntries(int dirFd) {
    return Entries(dirFd, LONG_MAX);
}

UniqueFd MakeStagingDirectory(int dirFd, const fs::path& dir, const fs::path& staging) {
    struct stat status;
    struct stat parent;
    const fs::path above = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    // A device number different from the parent's reveals a mount point. flistxattr returning -1,
    // as without attribute support, does not rule the directory out.
    if (fstat(dirFd, &status) != 0 || stat(above.c_str(), &parent) != 0 ||
        parent.st_dev != status.st_dev || faccessat(dirFd, ".", W_OK, 0) != 0 ||
        flistxattr(dirFd, nullptr, 0) > 0 || !IsEmptyDirectory(dirFd)) {
        return UniqueFd();
    }
    if (mkdir(staging.c_str(), 0700) != 0) {
        return UniqueFd();
    }
    UniqueFd made(OpenDirectoryAt(AT_FDCWD, staging.c_str()));
    struct stat madeStatus;
    if (!made.Valid() || fstat(made.Get(), &madeStatus) != 0 || madeStatus.st_uid != geteuid()) {
        return UniqueFd();  // not the directory made: someone else's, left alone
    }
    // The directory starts as 0700 and gets its final mode here. Ownership changes only when it
    // differs, as when root writes into a user's directory.
    if (fchmod(made.Get(), status.st_mode & 07777) != 0 ||
        ((status.st_uid != geteuid() || status.st_gid != getegid()) &&
         fchown(made.Get(), status.st_uid, status.st_gid) != 0)) {
        rmdir(staging.c_str());
        return UniqueFd();
    }
    return made;
}

int ExchangeDirectories(const fs::path& a, const fs::path& b) {
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
    return ENOSYS;
#endif
}
