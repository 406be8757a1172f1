/*
 * Uses the error_code form of status, so a path that is missing or cannot be examined gives false
 * instead of an exception.
 */
#include "io/PathKind.h"

#include <boost/filesystem/operations.hpp>

bool IsDirectory(const boost::filesystem::path& path) {
    boost::system::error_code error;
    return boost::filesystem::is_directory(boost::filesystem::status(path, error));
}

bool IsRegularFile(const boost::filesystem::path& path) {
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(boost::filesystem::status(path, error));
}
