#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

// The file-system steps of a commit, on names inside directories given by descriptor (or
// AT_FDCWD for paths), so that a directory swapped for a symbolic link meanwhile is not followed
// and no name that exists is ever written through or replaced unasked. Each returns 0 or the
// errno of the failure, and never throws. EINTR is not retried: none of these calls block.

// The directory name in at (or the path name with AT_FDCWD) opened for reading, close-on-exec,
// without following a symbolic link at its last component (ELOOP or ENOTDIR then), or -1 with
// errno set.
int OpenDirectoryAt(int at, const char* name);

// Renames from onto to unless to exists (a symbolic link counts, even a dangling one): EEXIST
// then. Atomic where the file system has RENAME_NOREPLACE, or hard links (link, then unlink);
// else to is looked up first.
int RenameIfAbsentAt(int fromDir, const char* from, int toDir, const char* to);

// Gives the entry name of dir (a file, or a symbolic link itself) the second name backup in the
// same directory: a hard link, or where the file system makes none a copy (a link's copy is a
// link to the same place; a file's keeps its permission bits, and its owner when run as root).
// Never replaces anything: EEXIST when backup exists. A directory is refused with EISDIR.
int KeepCopyAt(int dir, const char* name, const char* backup);

// Creates path as an empty regular file, never following or replacing what is there (EEXIST).
// Run as root, the file gets the owner of its directory, so that the user's client may use it.
int CreateEmptyFile(const boost::filesystem::path& path);

// The names in the directory open as dirFd, but "." and "..", in the order read; none when it
// cannot be read. Leaves dirFd's own position alone.
std::vector<std::string> EntryNames(int dirFd);
