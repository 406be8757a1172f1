/*
 * Rebuilds boxes from a written qBittorrent profile so that they can be compared with what went
 * in. ReadQBittorrentProfile loads the queue file first, then hands each .fastresume file to
 * ReadFastResume, which decodes the settings and, if a .torrent file with the same stem lies
 * beside it, calls ReadPayload for files and pieces. ReadPayload takes the layout from
 * box.metainfo, so that field must be filled before the call. File names and the queue's lines are
 * matched by info hash.
 */
#pragma once

#include <boost/filesystem/operations.hpp>
#include <map>
#include <string>
#include <vector>

#include "model/Box.h"
#include "support/Bdecoded.h"
#include "support/TempDir.h"

// What qBittorrent would load from a new profile's BT_backup, decoded key by key into Box
// fields, for a writer that has no reader of its own yet to read back.

namespace round_trip {

// Zero and negative rates both mean no limit of the torrent's own and give a default Limit.
inline Box::Limit RateLimit(std::int64_t bytesPerSecond) {
    return bytesPerSecond > 0 ? Box::Limit{Box::LimitMode::Enabled, double(bytesPerSecond)}
                              : Box::Limit{};
}

// -2000 has to be tested before the general negative case, or it would be read as Disabled. Any
// other negative value, such as -1000, is Disabled; 1500 is an enabled ratio of 1.5, and 0 is an
// enabled ratio of 0.
inline Box::Limit RatioLimit(std::int64_t thousandths) {
    if (thousandths == -2000) {
        return {};
    }
    return thousandths < 0 ? Box::Limit{Box::LimitMode::Disabled, 0}
                           : Box::Limit{Box::LimitMode::Enabled, thousandths / 1000.0};
}

// Files, pieces and blocks (one block per piece) from the metainfo and the resume data.
inline void ReadPayload(const Bdecoded& resume, Box& box) {
    const Bdecoded info = Bdecode(box.metainfo)["info"];
    box.pieceLength = static_cast<std::uint64_t>(info["piece length"].integer);
    box.blockSize = static_cast<std::uint32_t>(box.pieceLength);
    std::vector<std::string> paths;
    // The paths gathered here are the metainfo's original ones, kept aside to detect renames: name
    // "t" with parts "d" and "x" gives "t/d/x", and a single file uses the name alone.
    // FileInfo.path is not filled from them.
    if (info.Has("files")) {
        for (const Bdecoded& entry : info["files"].list) {
            Box::FileInfo file;
            file.length = static_cast<std::uint64_t>(entry["length"].integer);
            box.files.push_back(file);
            std::string path = info["name"].bytes;
            for (const std::string& part : entry["path"].Strings()) {
                path += "/" + part;
            }
            paths.push_back(path);
        }
    } else {
        box.files.resize(1);
        box.files[0].length = static_cast<std::uint64_t>(info["length"].integer);
        paths.push_back(info["name"].bytes);
    }
    const std::vector<std::int64_t> priorities = resume["file_priority"].Ints();
    const std::vector<std::string> mapped =
        resume.Has("mapped_files") ? resume["mapped_files"].Strings() : std::vector<std::string>();
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        // at() throws if file_priority has fewer entries than there are files, so a list that is
        // too short fails the read. A skipped file also ends up with priority 0.
        box.files[i].doNotDownload = priorities.at(i) == 0;
        // qBittorrent 7 (maximum) is the Box scale's high, 6 (high) between, 1 normal.
        box.files[i].priority = priorities.at(i) == 7 ? 20 : priorities.at(i) == 6 ? 13 : 0;
        // A missing or empty mapped entry stands for the original path. For "t/x", a mapping to
        // "t/x.part" sets only pathOnDisk, a mapping to "t/y" sets path, and an unchanged name
        // leaves both empty.
        const std::string& at = i < mapped.size() && !mapped[i].empty() ? mapped[i] : paths[i];
        if (at == paths[i] + ".part") {
            box.files[i].pathOnDisk = at;  // where a source keeps an incomplete file
        } else if (at != paths[i]) {
            box.files[i].path = at;
        }
    }
    const std::string& pieces = resume["pieces"].bytes;
    // No piece data means that completion is unknown, which differs from a string of zero bytes,
    // where every piece is known to be absent.
    box.completionUnknown = pieces.empty();
    for (const char piece : pieces) {
        box.blocks.push_back(BlockInfo{piece == '\1', 0});
    }
}

inline Box ReadFastResume(const boost::filesystem::path& file,
                          const std::vector<std::string>& queue) {
    const Bdecoded resume = Bdecode(ReadFile(file));
    Box box;
    // The hash comes from the file's name, not from its content.
    box.infoHash = file.stem().string();
    const boost::filesystem::path metainfo = file.parent_path() / (box.infoHash + ".torrent");
    // Without a .torrent file the box keeps no metainfo, files or blocks, as for a magnet.
    if (boost::filesystem::exists(metainfo)) {
        box.metainfo = ReadFile(metainfo);
        ReadPayload(resume, box);
    }
    box.name = resume["qBt-name"].bytes;
    // With a download path set, the data lies there until it is complete, so it becomes savePath
    // and the save path becomes the completed one. Otherwise the save path is the only location.
    if (resume.Has("qBt-downloadPath")) {
        box.savePath = resume["qBt-downloadPath"].bytes;
        box.completedSavePath = resume["qBt-savePath"].bytes;
    } else {
        box.savePath = resume["qBt-savePath"].bytes;
    }
    box.addedTime = resume["added_time"].integer;
    box.completedTime = resume["completed_time"].integer;
    box.isPaused = resume["paused"].integer != 0;
    box.downloadedBytes = static_cast<std::uint64_t>(resume["total_downloaded"].integer);
    box.uploadedBytes = static_cast<std::uint64_t>(resume["total_uploaded"].integer);
    if (resume.Has("trackers")) {
        for (const Bdecoded& tier : resume["trackers"].list) {
            box.trackers.push_back(tier.Strings());
        }
    }
    // The category goes in ahead of the tags. If it is empty, the first tag takes the front place
    // and can't be told from a category.
    if (!resume["qBt-category"].bytes.empty()) {
        box.labels.push_back(resume["qBt-category"].bytes);
    }
    for (const std::string& tag : resume["qBt-tags"].Strings()) {
        box.labels.push_back(tag);
    }
    if (resume.Has("max_connections")) {
        box.maxConnections = static_cast<std::int32_t>(resume["max_connections"].integer);
    }
    box.ratioLimit = RatioLimit(resume["qBt-ratioLimit"].integer);
    box.downloadSpeedLimit = RateLimit(resume["download_rate_limit"].integer);
    box.uploadSpeedLimit = RateLimit(resume["upload_rate_limit"].integer);
    if (resume.Has("active_time")) {
        box.activeSeconds = resume["active_time"].integer;
        // Downloading time is the active time less the finished time: 100 and 70 give 30. It stays
        // unset unless both keys are present.
        if (resume.Has("finished_time")) {
            box.downloadingSeconds = *box.activeSeconds - resume["finished_time"].integer;
        }
    }
    if (resume.Has("seeding_time")) {
        box.seedingSeconds = resume["seeding_time"].integer;
    }
    if (resume.Has("sequential_download")) {
        box.sequentialDownload = resume["sequential_download"].integer != 0;
    }
    box.firstLastPiecesFirst = resume["qBt-firstLastPiecePriority"].integer != 0;
    // The position is the zero-based line in the queue file. A hash that is not listed leaves it
    // unset, and one listed twice takes the later line.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i] == box.infoHash) {
            box.queuePosition = static_cast<std::int64_t>(i);
        }
    }
    return box;
}

// The torrents of the "--profile" directory dir.
inline std::vector<Box> ReadQBittorrentProfile(const boost::filesystem::path& dir) {
    const boost::filesystem::path backup = dir / "qBittorrent" / "data" / "BT_backup";
    std::vector<std::string> queue;
    std::istringstream lines(ReadFile(backup / "queue"));
    for (std::string line; std::getline(lines, line);) {
        queue.push_back(line);
    }
    std::vector<Box> boxes;
    // Directory iteration has no defined order, so callers should match the boxes by infoHash
    // rather than by index.
    for (boost::filesystem::directory_iterator entry(backup), end; entry != end; ++entry) {
        if (entry->path().extension() == ".fastresume") {
            boxes.push_back(ReadFastResume(entry->path(), queue));
        }
    }
    return boxes;
}

}  // namespace round_trip
