#pragma once

#include <json/value.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "model/BlockList.h"

// Client-neutral record of everything carried over for one torrent. A plain value: it owns all
// its members, copies copy everything, moves move everything. Source iterators build a complete
// record aside and move-assign it over the caller's, so a failed fill leaves the caller's record
// as it was. Not synchronised: one thread per record.
struct Box {
    enum class LimitMode : std::int32_t {
        UseGlobal = 0,  // follow the client-wide setting
        Enabled = 1,    // the per-torrent limit applies with value
        Disabled = 2,   // no limit at all
    };

    struct Limit {
        LimitMode mode = LimitMode::UseGlobal;
        double value = 0.0;  // ratio, or bytes per second for speeds
    };

    struct FileInfo {
        std::uint64_t length = 0;      // as the metainfo gives it
        std::uint64_t sizeOnDisk = 0;  // as the source's resume data records it
        bool doNotDownload = false;
        std::int32_t priority = 0;  // Box scale, 0 is normal; see BoxPriority.h
        std::int64_t lastCheckedTime = 0;
        std::string path;  // new relative path (top folder included) if renamed, else empty
    };

    using BlockInfo = ::BlockInfo;
    using BlockList = ::BlockList;

    std::string infoHash;  // hex text, as the source names the torrent
    Json::Value torrent;   // the whole decoded metainfo dictionary
    std::int64_t addedTime = 0;
    std::int64_t completedTime = 0;
    bool isPaused = false;
    std::uint64_t downloadedBytes = 0;
    std::uint64_t uploadedBytes = 0;
    std::uint64_t corruptedBytes = 0;
    std::string savePath;
    std::uint32_t blockSize = 0;  // bytes per entry of blocks; a multiple of 16384 if blocks is set
    Limit ratioLimit;
    Limit downloadSpeedLimit;
    Limit uploadSpeedLimit;
    std::vector<FileInfo> files;  // metainfo order
    BlockList blocks;             // payload byte order, blocks[j] covers j * blockSize onwards
    // The source does not know which blocks are on disk (it kept no record of pieces); blocks is
    // then empty and means nothing. Targets must not take such a torrent as complete.
    bool completionUnknown = false;
};
