#include "rtorrent/SessionState.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cstdlib>
#include <string>

#include "common/Exception.h"
#include "common/PercentEncoding.h"
#include "model/BoxPriority.h"
#include "rtorrent/SessionFormat.h"

namespace {

std::int64_t IntOf(const Value& dict, std::string_view key, std::int64_t fallback) {
    const Value* value = dict.Find(key);
    return value != nullptr && value->IsInt() ? value->AsInt() : fallback;
}

std::string TextOf(const Value& dict, std::string_view key) {
    const Value* value = dict.Find(key);
    return value != nullptr && value->IsBytes() ? std::string(value->AsBytes()) : std::string();
}

// The web front end's added time: decimal text in "custom" "addtime"; 0 when there is none.
std::int64_t AddTime(const Value& state) {
    const Value* custom = state.Find(state_key::kCustom);
    const std::string text = custom != nullptr ? TextOf(*custom, state_key::kAddTime) : "";
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18) {
        return 0;
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

// "a/b/" as "a/b": rtorrent keeps a directory as given.
std::string WithoutTrailingSlash(std::string directory) {
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

// Where each file's data is, as the other clients would look for it: a path of its own where
// rtorrent's (the metainfo's "name" and "path", below the directory) is not theirs (its
// "name.utf-8" and "path.utf-8" where given, below the metainfo's name).
void ApplyDirectory(const std::string& directory, const Metainfo& metainfo, Box& box) {
    if (!metainfo.multiFile) {
        box.savePath = directory;
        if (!box.files.empty() && metainfo.name != metainfo.preferredName) {
            box.files[0].path = metainfo.name;
        }
        return;
    }
    const boost::filesystem::path folder(directory);
    box.savePath = folder.parent_path().string();
    const std::string own = folder.filename().string();
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        const std::string path = own + "/" + metainfo.paths[i];
        if (path != metainfo.preferredName + "/" + metainfo.preferredPaths[i]) {
            box.files[i].path = path;
        }
    }
}

}  // namespace

void ApplyState(const Value& state, const Metainfo& metainfo, Box& box) {
    const std::string directory = WithoutTrailingSlash(TextOf(state, state_key::kDirectory));
    if (directory.empty()) {
        throw Exception("no \"directory\": rtorrent would look for the data in its default one");
    }
    ApplyDirectory(directory, metainfo, box);
    const std::int64_t priority =
        (IntOf(state, state_key::kPriority, kPriorityNormal) % kPriorityLevels + kPriorityLevels) %
        kPriorityLevels;
    box.isPaused = IntOf(state, state_key::kState, 0) != kStateStarted || priority == kPriorityOff;
    // Low, normal and high as the Box scale's -20, 0 and +20; off as low.
    box.bandwidthPriority =
        ToBoxPriority(static_cast<std::int32_t>(std::max<std::int64_t>(priority, 1) - 2), -1, 1);
    const std::string label = PercentDecoded(TextOf(state, state_key::kCustom1));
    if (!label.empty()) {
        box.labels.push_back(label);
    }
    box.addedTime = AddTime(state);
    if (box.addedTime == 0) {
        box.addedTime = std::max<std::int64_t>(0, IntOf(state, state_key::kTimestampStarted, 0));
    }
    box.completedTime = std::max<std::int64_t>(0, IntOf(state, state_key::kTimestampFinished, 0));
    box.uploadedBytes = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, IntOf(state, state_key::kTotalUploaded, 0)));
    box.downloadedBytes = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, IntOf(state, state_key::kTotalDownloaded, 0)));
}
