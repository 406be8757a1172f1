#pragma once

#include <string>

// The reason of a "Skipped <torrent>: <reason>" line, or "" for any other line. The torrent is
// "a torrent", "<id>", or "<name> (<id>)".
inline std::string SkipReason(const std::string& line) {
    const std::string prefix = "Skipped ";
    if (line.rfind(prefix, 0) != 0) {
        return "";
    }
    const std::string unknown = prefix + "a torrent: ";
    if (line.rfind(unknown, 0) == 0) {
        return line.substr(unknown.size());
    }
    std::size_t end = line.find("): ");
    if (end != std::string::npos) {
        return line.substr(end + 3);
    }
    end = line.find(": ");
    return end == std::string::npos ? "" : line.substr(end + 2);
}
