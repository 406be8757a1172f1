/*
 * Gathers the names of the written torrents, with a position where they have one, and merges them
 * into an existing queue list. Names written in this run leave their old places, and those with a
 * position are appended in sorted order.
 */
#include "transmission/TransmissionTargetQueue.h"

#include <json/writer.h>

#include <algorithm>
#include <tuple>

void TransmissionTargetQueue::Add(const Box& box, const std::string& fileName) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Recorded even without a position, so that Merged drops the torrent's old place.
    written.insert(fileName);
    if (box.queuePosition) {
        queued.push_back({*box.queuePosition, box.addedTime, fileName});
    }
}

bool TransmissionTargetQueue::HasQueued() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return !queued.empty();
}

std::string TransmissionTargetQueue::Merged(const Json::Value& existing) const {
    const std::lock_guard<std::mutex> lock(mutex);
    Json::Value names(Json::arrayValue);
    if (existing.isArray()) {
        // With ["a", "b", "c"] existing, and "b" and "d" written at positions 0 and 1, the result
        // is ["a", "c", "b", "d"].
        for (const Json::Value& name : existing) {
            if (name.isString() && written.count(name.asString()) == 0) {
                names.append(name);
            }
        }
    }
    std::vector<Queued> order = queued;
    // Threads add in varying order; the file name as last key makes the result repeatable.
    std::sort(order.begin(), order.end(), [](const Queued& left, const Queued& right) {
        return std::tie(left.position, left.addedTime, left.fileName) <
               std::tie(right.position, right.addedTime, right.fileName);
    });
    for (const Queued& torrent : order) {
        names.append(torrent.fileName);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, names);
}
