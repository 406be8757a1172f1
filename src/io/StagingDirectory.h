#pragma once

#include <boost/filesystem/path.hpp>

// The file-system steps by which a transaction stages the files of an empty directory in a
// directory of their own, which then takes the empty one's place in one step.

// Creates staging beside dir as a stand-in for it: only when dir is an empty directory that may be
// written (not a link, not a mount point, not immutable, without extended attributes such as
// access control lists) and staging can get dir's permission bits and owner. False, with nothing
// created, otherwise.
bool MakeStagingDirectory(const boost::filesystem::path& dir,
                          const boost::filesystem::path& staging);

// Whether dir is a directory that holds nothing.
bool IsEmptyDirectory(const boost::filesystem::path& dir);

// The number of entries in dir ("." and ".." left out), or -1 when it cannot be read.
long CountEntries(const boost::filesystem::path& dir);

// Swaps the two directories in one step (renameat2 with RENAME_EXCHANGE). Returns 0 or the
// errno; EINVAL, ENOSYS or EXDEV: not supported there.
int ExchangeDirectories(const boost::filesystem::path& a, const boost::filesystem::path& b);
