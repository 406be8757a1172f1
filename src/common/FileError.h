#pragma once

#include <string>

#include "common/Exception.h"

// A failure about one file or directory as a whole, such as a state file that cannot be decoded,
// whose message names its place already ("<file>: <reason>"): a caller adds no place of its own.
// Path() is the file or directory, what() the message.
class FileError : public Exception {
public:
    FileError(std::string path, std::string message);

    const std::string& Path() const { return path; }

private:
    std::string path;
};
