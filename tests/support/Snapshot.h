#pragma once

#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Every regular file below dir, by its path relative to dir ("resume/a.resume"), with its
// content. Symbolic links are not followed.
inline std::map<std::string, std::string> Snapshot(const boost::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (boost::filesystem::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->symlink_status())) {
            files[boost::filesystem::relative(it->path(), dir).string()] = ReadFile(it->path());
        }
    }
    return files;
}

// The lines of text, each without its line end; a last line without a line end is kept too.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}
