#pragma once

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/Box.h"

// Transmission 4's "queue.json": a JSON list of torrents/ file names in queue order, which 4.x
// loads first, in that order, and the other torrents after them by file name (3.00 ignores the
// file). Add is thread-safe, for the writers; Merged runs once they are done.
class TransmissionTargetQueue {
public:
    // Records a torrent written as "torrents/<fileName>", queued when box has a queue position.
    void Add(const Box& box, const std::string& fileName);

    // Whether a torrent written is queued: only then does queue.json change.
    bool HasQueued() const;

    // The queue.json text: the names of existing (a queue.json's list; anything else counts as
    // none) that this run did not write, in their order, then the queued torrents written, by
    // their queue position, time added and name.
    std::string Merged(const Json::Value& existing) const;

private:
    struct Queued {
        std::int64_t position;
        std::int64_t addedTime;
        std::string fileName;
    };

    mutable std::mutex mutex;
    std::set<std::string> written;  // file names
    std::vector<Queued> queued;
};
