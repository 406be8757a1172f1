#pragma once

#include <string>

#include "common/Exception.h"

// A file that could not be opened for reading: what() is the one-line message ("Unable to open
// for reading: <path>: <reason>"), Path() the file and Error() the system's errno (ENOENT when it
// does not exist), so that a caller can tell a missing file from one it may not read.
class OpenError : public Exception {
public:
    OpenError(std::string path, std::string message, int error);

    const std::string& Path() const { return path; }
    int Error() const { return error; }

private:
    std::string path;
    int error;
};
