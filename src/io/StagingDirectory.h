#pragma once

#include <boost/filesystem/path.hpp>

#include "io/UniqueFd.h"

// The file-system steps by which a transaction stages the files of an empty directory in a
// directory of their own, which then takes the empty one's place in one step. None throws.

// Creates staging beside dir (open as dirFd) as a stand-in for it: only when dir is an empty
// directory (not a mount point, not immutable, without extended attributes such as access
// control lists) that may be written and staging can get dir's permission bits and owner.
// Returns the stand-in opened without following links, or an invalid descriptor with nothing
// created.
UniqueFd MakeStagingDirectory(int dirFd, const boost::filesystem::path& dir,
                              const boost::filesystem::path& staging);

// Whether the directory open as dirFd holds nothing.
bool IsEmptyDirectory(int dirFd);

// The number of entries of the directory open as dirFd ("." and ".." left out), or -1 when it
// cannot be read.
long CountEntries(int dirFd);

// Swaps the two directories in one step (renameat2 with RENAME_EXCHANGE). Returns 0 or the
// errno; EINVAL, ENOSYS or EXDEV: not supported there.
int ExchangeDirectories(const boost::filesystem::path& a, const boost::filesystem::path& b);
