/*
 * Collects what the import workers wrote and computes from it the new queue and the categories to
 * add. Add and both merge methods take the same mutex, and ids are lowered before they are stored
 * or looked up, so their spelling does not matter.
 */
#include "qbittorrent/ProfileIndex.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <locale>
#include <tuple>

namespace {

std::string Lower(const std::string& id) {
    return boost::algorithm::to_lower_copy(id, std::locale::classic());
}

}  // namespace

void ProfileIndex::Add(const Box& box, bool finished) {
    std::lock_guard<std::mutex> lock(mutex);
    // Finished torrents are recorded as well, so that MergedQueue drops their old queue lines;
    // only unfinished ones are then put back.
    written.insert(Lower(box.infoHash));
    if (!finished) {
        queued.push_back({Lower(box.infoHash), box.queuePosition, box.addedTime});
    }
    for (const std::string& label : box.labels) {
        if (!label.empty()) {
            labels.insert(label);
            break;  // the first label is the category
        }
    }
}

std::string ProfileIndex::MergedQueue(const std::string& existing) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string merged;
    std::size_t start = 0;
    while (start < existing.size()) {
        std::size_t end = existing.find('\n', start);
        end = end == std::string::npos ? existing.size() : end;
        // Trimming removes the carriage return of a CRLF line, which would otherwise keep the id
        // from matching.
        const std::string id = boost::algorithm::trim_copy(existing.substr(start, end - start));
        start = end + 1;
        if (!id.empty() && written.count(Lower(id)) == 0) {
            merged += id + "\n";
        }
    }
    std::vector<Queued> order = queued;
    std::sort(order.begin(), order.end(), [](const Queued& left, const Queued& right) {
        const auto key = [](const Queued& q) {
            // False sorts before true, so positions 2, none and 0 come out as 0, 2, none. Time
            // added and then the id break ties, so the result does not depend on the order in
            // which workers called Add.
            return std::make_tuple(!q.position.has_value(), q.position.value_or(0), q.addedTime,
                                   q.id);
        };
        return key(left) < key(right);
    });
    for (const Queued& torrent : order) {
        merged += torrent.id + "\n";
    }
    return merged;
}

std::vector<std::string> ProfileIndex::MissingCategories(const Json::Value& categories) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> missing;
    for (const std::string& label : labels) {
        // Tests the type first because isMember is meant for objects; for null, each recorded
        // label counts as missing.
        if (!categories.isObject() || !categories.isMember(label)) {
            missing.push_back(label);
        }
    }
    return missing;
}
