#pragma once

#include <string>

// Whether path, a file's new name relative to the torrent's save path (Box::FileInfo::path and
// pathOnDisk), stays inside that directory: it is not empty, holds no NUL byte, and every
// component between separators ("/", and "\" as on Windows) is neither empty nor "." nor "..".
// Clients join these names to the save path unchecked, so a name such as "../x" would make them
// read and write outside it; a target refuses such a name. A pure function.
bool StaysInsideDownloadDir(const std::string& path);
