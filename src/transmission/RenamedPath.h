#pragma once

#include <string>

// Whether path, a file's new name relative to the download directory as a resume file's "files"
// list holds it, stays inside that directory: it is not empty, holds no NUL byte, and every
// component between separators ("/", and "\" as on Windows) is neither empty nor "." nor "..".
// Transmission 3.00 joins these names to the download directory unchecked, so a name such as
// "../x" would make it read and write outside. A pure function.
bool StaysInsideDownloadDir(const std::string& path);
