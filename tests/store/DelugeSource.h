/*
 * Turns boxes into a Deluge configuration directory on disk. WriteDelugeSource passes each box
 * through DelugeStateEntry for its settings and DelugeResume for its progress, gathers the results
 * in three in-memory JSON trees, and writes those trees once all boxes are seen. The parts are
 * tied together by infoHash: it is the torrent_id in the state list, the key in the resume and
 * label maps, and the stem of the .torrent file. A box without metainfo still gets a state entry
 * and a resume entry, but no .torrent file and no piece data.
 */
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "RoundTripRecords.h"
#include "deluge/DelugeTestSupport.h"
#include "model/Box.h"
#include "model/BoxPriority.h"
#include "support/TempDir.h"

// Records written as Deluge 2.x writes its state (a protocol-2 "torrents.state", libtorrent 2.0
// resume data in "torrents.fastresume", "<id>.torrent" files and the Label plugin's
// "label.conf"), for a reader that has no writer of its own yet to make its source directory.

namespace round_trip {

// Box limits are bytes per second in a double, so fractions survive: 1536 becomes 1.5. Each mode
// but Enabled gives -1, while an enabled limit of 0 stays 0.
inline double KibPerSecond(const Box::Limit& limit) {
    return limit.mode == Box::LimitMode::Enabled ? limit.value / 1024 : -1.0;
}

inline Json::Value DelugeStateEntry(const Box& box) {
    Json::Value entry(Json::objectValue);
    entry["torrent_id"] = box.infoHash;
    entry["paused"] = box.isPaused;
    entry["save_path"] = box.savePath;
    entry["move_completed"] = !box.completedSavePath.empty();
    entry["move_completed_path"] = box.completedSavePath;
    // Only an enabled limit sets the flag; stop_ratio is written regardless, so it means something
    // only together with this flag.
    entry["stop_at_ratio"] = box.ratioLimit.mode == Box::LimitMode::Enabled;
    entry["stop_ratio"] = box.ratioLimit.value;
    entry["max_download_speed"] = KibPerSecond(box.downloadSpeedLimit);
    entry["max_upload_speed"] = KibPerSecond(box.uploadSpeedLimit);
    entry["max_connections"] = box.maxConnections.value_or(-1);
    entry["queue"] = Json::Int64(box.queuePosition.value_or(-1));
    // The key is left out when the box has no value, which keeps "not known" apart from false.
    if (box.sequentialDownload) {
        entry["sequential_download"] = *box.sequentialDownload;
    }
    if (box.firstLastPiecesFirst) {
        entry["prioritize_first_last"] = *box.firstLastPiecesFirst;
    }
    entry["trackers"] = Json::Value(Json::arrayValue);
    // The tiers are flattened into one list that keeps the tier index: {{a, b}, {c}} gives a with
    // 0, b with 0 and c with 1.
    for (std::size_t tier = 0; tier < box.trackers.size(); ++tier) {
        for (const std::string& url : box.trackers[tier]) {
            Json::Value tracker;
            tracker["url"] = url;
            tracker["tier"] = static_cast<Json::Int>(tier);
            entry["trackers"].append(tracker);
        }
    }
    entry["file_priorities"] = Json::Value(Json::arrayValue);
    for (const Box::FileInfo& file : box.files) {  // Deluge 2: 0 skip, 1 low, 4 normal, 7 high
        // The -3 to 3 scale is shifted by 4 to 1 to 7, so 0 is left to mean a skipped file alone.
        entry["file_priorities"].append(
            file.doNotDownload ? 0 : FromBoxPriority(file.priority, -3, 3) + 4);
    }
    if (!box.magnetUri.empty()) {
        entry["magnet"] = box.magnetUri;
    }
    return entry;
}

inline Json::Value DelugeResume(const Box& box) {
    Json::Value resume(Json::objectValue);
    resume["added_time"] = Json::Int64(box.addedTime);
    resume["completed_time"] = Json::Int64(box.completedTime);
    resume["total_downloaded"] = Json::UInt64(box.downloadedBytes);
    resume["total_uploaded"] = Json::UInt64(box.uploadedBytes);
    // finished_time is what remains of the active time after downloading: 100 active and 30
    // downloading give 70. With no downloading time known, the whole active time counts as
    // finished.
    if (box.activeSeconds) {
        resume["active_time"] = Json::Int64(*box.activeSeconds);
        resume["finished_time"] =
            Json::Int64(*box.activeSeconds - box.downloadingSeconds.value_or(0));
    }
    if (box.seedingSeconds) {
        resume["seeding_time"] = Json::Int64(*box.seedingSeconds);
    }
    if (box.lastActivityTime) {
        resume["last_download"] = Json::Int64(*box.lastActivityTime);
    }
    if (!box.metainfo.empty()) {
        std::string pieces;
        // Each flag character becomes one raw byte, so "101" is stored as bytes 1, 0, 1. The
        // string may hold NUL bytes and must be handled by its length.
        for (const char flag : ShowPieces(box)) {
            pieces += flag == '1' ? '\1' : '\0';
        }
        resume["pieces"] = pieces;
        for (const Box::FileInfo& file : box.files) {
            resume["mapped_files"].append(file.path);  // libtorrent 2.0: "" for a file not renamed
        }
    }
    return resume;
}

inline void WriteDelugeSource(const boost::filesystem::path& dir, const std::vector<Box>& boxes) {
    Json::Value state;
    state["torrents"] = Json::Value(Json::arrayValue);
    Json::Value fastResume(Json::objectValue);
    Json::Value labels;
    labels["labels"] = Json::Value(Json::objectValue);
    labels["torrent_labels"] = Json::Value(Json::objectValue);
    for (const Box& box : boxes) {
        state["torrents"].append(DelugeStateEntry(box));
        // Bencoded here and again with the whole map below, so each value in the outer dictionary
        // is a string that needs a second decoding.
        fastResume[box.infoHash] = Bencode(DelugeResume(box));
        if (!box.metainfo.empty()) {
            WriteFile(dir / "state" / (box.infoHash + ".torrent"), box.metainfo);
        }
        if (!box.labels.empty()) {
            // Only the first label is kept. A label shared by several boxes just sets the same
            // empty object again.
            labels["labels"][box.labels.front()] = Json::Value(Json::objectValue);
            labels["torrent_labels"][box.infoHash] = box.labels.front();
        }
    }
    WriteFile(dir / "state" / "torrents.state", Pickle(state));
    WriteFile(dir / "state" / "torrents.fastresume", Bencode(fastResume));
    Json::StreamWriterBuilder json;
    // The file holds two JSON values in a row, a header object and then the labels, so it cannot
    // be parsed as a single document.
    WriteFile(dir / "label.conf",
              "{\"file\": 1, \"format\": 1}\n" + Json::writeString(json, labels));
}

}  // namespace round_trip
