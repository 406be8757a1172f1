#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/Box.h"

// What the profile-wide files of qBittorrent need of the torrents one import wrote: the download
// queue (BT_backup/queue, one id per line, unfinished torrents only) and the categories
// (config/categories.json). Add is thread-safe, for the workers; the merges run once they are
// done.
class ProfileIndex {
public:
    // Records a torrent that was written; finished ones leave the queue.
    void Add(const Box& box, bool finished);

    // The queue file: the ids of existing (a queue file's text) that this import did not write,
    // in their order, then the unfinished torrents written, by the source's queue position
    // (those without one last, by time added). Ids are compared ignoring case.
    std::string MergedQueue(const std::string& existing) const;

    // The labels written that are not members of categories (a categories.json object, or null
    // when there is none), sorted.
    std::vector<std::string> MissingCategories(const Json::Value& categories) const;

private:
    struct Queued {
        std::string id;
        std::optional<std::int64_t> position;
        std::int64_t addedTime;
    };

    mutable std::mutex mutex;
    std::set<std::string> written;  // ids, lower case
    std::vector<Queued> queued;
    std::set<std::string> labels;
};
