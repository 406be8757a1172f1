#pragma once

#include <boost/filesystem/path.hpp>

// What a path names, following symbolic links. A path that does not exist or cannot be examined
// is neither. Never throw.
bool IsDirectory(const boost::filesystem::path& path);
bool IsRegularFile(const boost::filesystem::path& path);

// Whether path names nothing (not even a dangling link) or an empty directory: where a client's
// new configuration may be made. Never throws.
bool IsMissingOrEmptyDirectory(const boost::filesystem::path& path);
