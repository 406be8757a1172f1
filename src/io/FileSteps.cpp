/*
 * Each step first tries the one system call that does the whole job, and turns to weaker means
 * only when the error says that this file system or kernel cannot do it. NoHardLinks sorts those
 * errors from the final ones, so that EEXIST reaches the caller at once. The fallback copies
 * create their target with calls that also fail on an existing name, so the caller sees the same
 * EEXIST whichever way was taken. Errors travel as returned errno values, read before the
 * descriptors' owners close them.
 */
#include "io/FileSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "io/UniqueFd.h"

namespace {

// EPERM is also what linkat answers for a directory, so callers that get true here may still hold
// one. EMLINK means that the file has as many links as it may have: a copy still works.
bool NoHardLinks(int error) {
    return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EXDEV || error == ENOSYS;
}

// readlinkat writes no terminator, so room is kept for it: for a target of 10 bytes the buffer has
// 12, at most 11 are read, and the '\0' fits even at index 11.
int CopyLinkAt(int dir, const char* name, const char* backup, const struct stat& status) {
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
    const ssize_t length = readlinkat(dir, name, target.data(), target.size() - 1);
    if (length < 0) {
        return errno;
    }
    target[static_cast<std::size_t>(length)] = '\0';
    return symlinkat(target.data(), dir, backup) == 0 ? 0 : errno;
}

// Ends at the first read that returns 0. A write may take less than it was given: of 65536 bytes
// read, a write of 40000 leaves 25536 for the next turn of the inner loop.
int CopyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? 0 : errno;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) {
                return errno;
            }
            // An interrupted write counts as 0 bytes, so the same part is written again.
            done += put < 0 ? 0 : put;
        }
    }
}

int CopyFileAt(int dir, const char* name, const char* backup, const struct stat& status) {
    // The entry may have become a symbolic link since its status was taken; O_NOFOLLOW makes the
    // open fail then.
    const UniqueFd from(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.Valid()) {
        return errno;
    }
    const UniqueFd to(openat(dir, backup, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             status.st_mode & 07777));
    if (!to.Valid()) {
        return errno;
    }
    int error = CopyBytes(from.Get(), to.Get());
    if (error == 0 && geteuid() == 0 && fchown(to.Get(), status.st_uid, status.st_gid) != 0) {
        error = errno;
    }
    // The mode given to openat was cut by the umask (0666 becomes 0644 under 022), so it is set
    // again here. It comes after fchown, because a change of owner may clear the set-user-ID and
    // set-group-ID bits.
    if (error == 0 && fchmod(to.Get(), status.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error != 0) {
        // A partial copy must not keep the backup name, where it would pass for the old version.
        unlinkat(dir, backup, 0);
    }
    return error;
}

}  // namespace

int OpenDirectoryAt(int at, const char* name) {
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int RenameIfAbsentAt(int fromDir, const char* from, int toDir, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {  // those two: no support in this file system
        return errno;
    }
#endif
    // linkat fails when to exists, so test and creation are one step. The old name goes only
    // afterwards: a run stopped in between leaves the file under both names, never under none.
    if (linkat(fromDir, from, toDir, to, 0) == 0) {
        unlinkat(fromDir, from, 0);
        return 0;
    }
    if (!NoHardLinks(errno)) {
        return errno;
    }
    // Directories come this way too where renameat2 does not serve, since they cannot be
    // hard-linked. renameat would silently replace an existing file, hence the lookup before it.
    struct stat status;
    if (fstatat(toDir, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

int KeepCopyAt(int dir, const char* name, const char* backup) {
    if (linkat(dir, name, dir, backup, 0) == 0) {
        return 0;
    }
    if (!NoHardLinks(errno)) {
        return errno;
    }
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISLNK(status.st_mode)) {
        return CopyLinkAt(dir, name, backup, status);
    }
    // A directory arrives here through linkat's EPERM and gets the clearer EISDIR; a FIFO, socket
    // or device is not copied and keeps EPERM.
    if (!S_ISREG(status.st_mode)) {
        return S_ISDIR(status.st_mode) ? EISDIR : EPERM;
    }
    return CopyFileAt(dir, name, backup, status);
}

int CreateEmptyFile(const boost::filesystem::path& path) {
    const UniqueFd file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.Valid()) {
        return errno;
    }
    struct stat parent;
    // A bare name such as "a.bin" has no parent path, and stat fails on an empty one, so the
    // current directory stands for it.
    const boost::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    if (geteuid() == 0 && stat(dir.c_str(), &parent) == 0 &&
        fchown(file.Get(), parent.st_uid, parent.st_gid) != 0) {
        const int error = errno;
        // The file is this call's own, as O_EXCL proved, so a failed step can take it away again.
        unlink(path.c_str());
        return error;
    }
    return 0;
}

std::vector<std::string> EntryNames(int dirFd) {
    std::vector<std::string> names;
    // Opened anew rather than duplicated: a duplicate would share its read position with dirFd.
    const int own = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = own < 0 ? nullptr : fdopendir(own);
    if (stream == nullptr) {
        if (own >= 0) {
            // fdopendir takes the descriptor over only when it succeeds; from then on closedir
            // closes it.
            close(own);
        }
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(stream);
    return names;
}
