#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "model/BlockList.h"
#include "model/MetainfoBytes.h"

// Client-neutral record of everything carried over for one torrent. A plain value: it owns all
// its members, copies copy everything (but share a mapped metainfo, read-only), moves move
// everything. Source iterators build a complete record aside and move-assign it over the
// caller's, so a failed fill leaves the caller's record as it was. Not synchronised: one thread
// per record.
//
// A source fills what it knows. Members that a source may not know are optional or empty; a
// target writes nothing of its own for them and leaves the client's default.
struct Box {
    enum class LimitMode : std::int32_t {
        UseGlobal = 0,  // no limit of the torrent's own: the client-wide setting applies
        Enabled = 1,    // the per-torrent limit applies with value
        Disabled = 2,   // no limit at all, not even the client-wide one
    };

    struct Limit {
        LimitMode mode = LimitMode::UseGlobal;
        // ratio, bytes per second for speeds, minutes for idleSeedingLimit; exact, never rounded
        double value = 0.0;
    };

    struct FileInfo {
        std::uint64_t length = 0;      // as the metainfo gives it
        std::uint64_t sizeOnDisk = 0;  // as the source's resume data records it
        bool doNotDownload = false;
        std::int32_t priority = 0;  // Box scale, 0 is normal; see model/BoxPriority.h
        std::int64_t lastCheckedTime = 0;
        std::string path;  // new relative path (top folder included) if renamed, else empty
        // Where the file's data lies now, relative to savePath, when that is neither path nor
        // the metainfo's path: Transmission keeps an incomplete file as "<path>.part". Empty
        // when the data is at its path. A target that reads files in place must map to it.
        std::string pathOnDisk;
    };

    using BlockInfo = ::BlockInfo;
    using BlockList = ::BlockList;

    std::string infoHash;  // the v1 info-hash as 40 lower-case hex digits
    // The v2 info-hash (SHA-256 of the info dictionary) as 64 lower-case hex digits, for a v2 or
    // v1+v2 hybrid torrent whose source records it; empty otherwise.
    std::string infoHashV2;
    std::string name;  // display name: the metainfo's name, or a magnet's "dn"; may be empty
    // The ".torrent" file's bytes exactly as the source keeps them (the SHA-1 of its "info"
    // dictionary's bytes is infoHash), a large file's as a mapping that copies share. Empty for a
    // magnet whose metadata never arrived.
    MetainfoBytes metainfo;
    std::string magnetUri;          // the magnet link, for a torrent without metadata
    std::uint64_t pieceLength = 0;  // bytes per piece, from the metainfo; 0 when unknown
    std::int64_t addedTime = 0;
    std::int64_t completedTime = 0;  // 0 when never completed
    bool isPaused = false;
    // Runs outside the client's queue: its limits on active torrents never hold it back (a
    // forced start). Means nothing on a paused torrent.
    bool isForced = false;
    std::uint64_t downloadedBytes = 0;
    std::uint64_t uploadedBytes = 0;
    std::uint64_t corruptedBytes = 0;
    std::string savePath;
    // Where the source moves the data once the download finishes; empty when it stays.
    std::string completedSavePath;
    std::uint32_t blockSize = 0;  // bytes per entry of blocks; a multiple of 16384 if blocks is set
    Limit ratioLimit;
    // Seeding stops after value minutes without uploading (qBittorrent's inactive seeding time
    // limit, Transmission's idle limit).
    Limit idleSeedingLimit;
    Limit downloadSpeedLimit;
    Limit uploadSpeedLimit;
    std::vector<FileInfo> files;  // metainfo order
    // Which blocks are on disk, in payload byte order: blocks[j] covers j * blockSize onwards.
    // Blocks the list does not reach are not on disk, so an empty list (completion known) means
    // that nothing is present, never that everything is; complete is a list that reaches the end
    // of the payload with every block done. Every source and target reads it so.
    BlockList blocks;
    // The source does not know which blocks are on disk (it kept no record of pieces); blocks is
    // then empty and means nothing. Targets must not take such a torrent as complete.
    bool completionUnknown = false;

    // Announce URLs by tier, in the order the source uses them now (edited lists included).
    // Empty when the source keeps no list of its own: the metainfo's then stand.
    std::vector<std::vector<std::string>> trackers;
    std::vector<std::string> labels;                 // the first is the main one (a category)
    std::optional<std::int32_t> maxConnections;      // peer limit of the torrent
    std::optional<std::int64_t> activeSeconds;       // time running, downloading or seeding
    std::optional<std::int64_t> seedingSeconds;      // time running while complete
    std::optional<std::int64_t> downloadingSeconds;  // time running while not complete
    std::optional<std::int64_t> lastActivityTime;    // last transfer of payload, either way
    std::optional<bool> sequentialDownload;
    std::optional<bool> firstLastPiecesFirst;       // first and last piece of each file first
    std::optional<std::int64_t> queuePosition;      // 0 first, among the source's queued torrents
    std::optional<std::int32_t> bandwidthPriority;  // of the torrent, Box scale (BoxPriority.h)
};
