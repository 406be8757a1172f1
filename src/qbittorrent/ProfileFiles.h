#pragma once

#include <json/value.h>

#include <string>

#include "io/IFileStreamProvider.h"
#include "qbittorrent/ProfileIndex.h"
#include "qbittorrent/QBittorrentProfile.h"

// The files of a qBittorrent profile that all its torrents share: BT_backup/queue and
// config/categories.json, read before an import and merged with what it wrote after it.
struct ProfileFiles {
    std::string queue;       // the queue file's text; empty when there is none
    Json::Value categories;  // the categories.json object; null when there is none

    // Reads both through the provider. Throws Exception naming the file when categories.json is
    // not a JSON object, or a file cannot be read.
    static ProfileFiles Read(const QBittorrentProfile& profile,
                             IFileStreamProvider& fileStreamProvider);

    // Writes, through the provider, the queue merged with index (when that changes it) and
    // categories.json with a category {"save_path": ""} for every label written that it lacks
    // (when one is missing), creating the configuration directory if need be. Throws on failure.
    void WriteMerged(const QBittorrentProfile& profile, const ProfileIndex& index,
                     IFileStreamProvider& fileStreamProvider) const;
};
