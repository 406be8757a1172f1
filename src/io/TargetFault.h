#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "common/Exception.h"

// A failure of the target as a whole, not of one torrent: its file system is full (blocks or
// inodes) or over quota, read-only, refuses to let this user create files, or fails to store
// them, or a directory to be written is a symbolic link. Every other torrent would fail the same
// way, so the run ends before its commit instead of skipping them one by one. path is the file
// or directory concerned and error the errno; what() is the one line for the user, message.
class TargetFault : public Exception {
public:
    TargetFault(const std::string& message, boost::filesystem::path path, int error);

    const boost::filesystem::path& Path() const { return path; }
    int Error() const { return error; }

    // Whether a failure to create or write a file in a target directory with this errno is one
    // of the whole target: ENOSPC, EDQUOT, EROFS, EACCES, EPERM, EIO.
    static bool Concerns(int error);

private:
    boost::filesystem::path path;
    int error;
};

// Throws the failure to "<what>" on path (a file, or a directory to create) as Exception
// "<what>: <path>: <reason>", or when error concerns the whole target as TargetFault "Unable to
// write into <directory of path>: <reason>" about that directory.
[[noreturn]] void ThrowFileFailure(const std::string& what, const boost::filesystem::path& path,
                                   int error);

// "<what>: <path>: <reason>", the path shown on one line; without the reason when error is 0.
std::string FileFailure(const std::string& what, const boost::filesystem::path& path, int error);
