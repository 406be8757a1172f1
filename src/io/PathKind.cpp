/*
 * Answers questions about a path from its file status, with error codes in place of exceptions.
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

bool IsMissingOrEmptyDirectory(const boost::filesystem::path& path) {
    boost::system::error_code error;
    // The link itself is examined, so a link, dangling or to an empty directory, gives false.
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(path, error);
    if (status.type() == boost::filesystem::file_not_found) {
        return true;
    }
    // A directory that cannot be listed counts as not empty.
    return boost::filesystem::is_directory(status) && boost::filesystem::is_empty(path, error) &&
           !error;
}
