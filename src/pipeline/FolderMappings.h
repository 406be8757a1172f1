#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// How many torrents went with each folder that a mapping changed: the source's folder, the one
// the target gets, and the count. Thread-safe.
class FolderMappings {
public:
    struct Mapping {
        std::string from;
        std::string to;
        std::uint64_t torrents = 0;
    };

    // Counts one torrent for the folder from, mapped to to.
    void Count(const std::string& from, const std::string& to);

    // Every folder counted, ordered by from and then to (bytes compared).
    std::vector<Mapping> List() const;

private:
    mutable std::mutex mutex;  // guards counts
    std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
};
