#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/Field.h"

// What qBittorrent itself keeps of one torrent beside libtorrent's resume data: the "qBt-*" keys
// of "<id>.fastresume", or the columns of the "torrents" table of torrents.db in their place
// (the same data, see QBittorrentDatabase.h). A plain value.
struct QBittorrentFacts {
    // The final save path the user chose (qBt-savePath, target_save_path); nothing under
    // Automatic Torrent Management, where the category or the default save path decides.
    std::optional<std::string> savePath;
    // Where an unfinished torrent's data is kept (qBt-downloadPath, download_path); nothing when
    // none is used. qBittorrent 4.5's database never records one.
    std::optional<std::string> downloadPath;
    std::string category;                        // "" for none
    std::vector<std::string> tags;               // in the order stored
    std::string name;                            // the display name the user gave; "" for none
    bool stopped = false;                        // stopped by the user
    bool forced = false;                         // started outside the queue (force start)
    double ratioLimit = -2;                      // ratio; -2 the global limit, -1 none
    std::int64_t seedingTimeLimit = -2;          // minutes; -2 global, -1 none
    std::int64_t inactiveSeedingTimeLimit = -2;  // minutes; -2 global, -1 none (5.x)
    std::string shareLimitAction = "Default";    // 5.x: Default, Stop, Remove...
    bool firstLastPiecePriority = false;
    bool seedStatus = false;  // has finished downloading once
    std::string contentLayout = "Original";
    std::string stopCondition = "None";
    // Place in the download queue as stored: the line of BT_backup/queue (0 first) or the
    // queue_position column. qBittorrent 5.1's database keeps stale positions of finished
    // torrents; see QBittorrentSourceRecords.h.
    std::optional<std::int64_t> queuePosition;
};

// The facts of a decoded "<id>.fastresume" (its libtorrent keys "paused" and "auto_managed" give
// stopped and forced, as qBittorrent reads them). A key that is absent keeps its default above.
// Throws FieldError naming the key and the value when one is of the wrong kind or out of range.
QBittorrentFacts ReadFastResumeFacts(const Field& resume);

// "hd,to watch": the database's tags column, split at the commas; empty parts left out.
std::vector<std::string> SplitTags(const std::string& column);
