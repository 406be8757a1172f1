/*
 * Tallies torrents per pair of folders under one mutex; List copies the tally out, in the map's
 * order.
 */
#include "pipeline/FolderMappings.h"

void FolderMappings::Count(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex);
    // A new pair starts at 0.
    ++counts[{from, to}];
}

std::vector<FolderMappings::Mapping> FolderMappings::List() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Mapping> list;
    for (const auto& [folders, torrents] : counts) {
        list.push_back({folders.first, folders.second, torrents});
    }
    return list;
}
