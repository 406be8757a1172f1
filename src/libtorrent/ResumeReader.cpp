/*
 * Turns a decoded resume dictionary, with the torrent's metainfo when there is some, into the
 * fields of a Box. ReadLibtorrentResume takes the name, hash, settings, counters and trackers
 * first, then calls ReadPayload only if it has info. Inside ReadPayload the order matters: the
 * files' lengths and check times come first, since the blocks are worked out from them, and the
 * block count is held to kMaxBlocks before the list is built. The helpers share no state but the
 * Box they fill.
 */
#include "libtorrent/ResumeReader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Hex.h"
#include "libtorrent/Pieces.h"
#include "libtorrent/ResumeFormat.h"
#include "model/Payload.h"
#include "model/TimeRange.h"

namespace {

// Bounds given to Field when a number is read, so that the later casts to narrower or unsigned
// types cannot change its value.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kInfoHashV2Bytes = 32;

// A time without a value becomes 0, which ReadCounters relies on when it looks for the last
// activity.
std::int64_t Time(const Field& time) {
    return time.OptionalInt(kEarliestTime, kLatestTime, "a time").value_or(0);
}

// One file with a byte is enough. A torrent of empty files only has no blocks to find, so the lack
// of them does not make its completion unknown.
bool HasPayload(const std::vector<Box::FileInfo>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const Box::FileInfo& file) { return file.length > 0; });
}

std::string InfoHashV2(const Field& hash) {
    const std::optional<std::string_view> bytes = hash.OptionalBytes();
    if (!bytes || *bytes == std::string(kInfoHashV2Bytes, '\0')) {
        return {};
    }
    if (bytes->size() != kInfoHashV2Bytes) {
        hash.Refuse("a v2 info-hash of 32 bytes");
    }
    return BytesToHex(*bytes);
}

// "paused" and "auto_managed" together: stopped is paused and not managed, forced is neither,
// anything else is in the client's queue.
void ReadRunState(const Field& resume, Box& box) {
    const bool paused = resume["paused"].OptionalBool().value_or(false);
    const bool managed = resume["auto_managed"].OptionalBool().value_or(true);
    box.isPaused = paused && !managed;
    box.isForced = !paused && !managed;
}

// Negative rates are within the accepted range because kUnlimitedRate is -1; they and 0 leave the
// Limit as it was constructed.
Box::Limit RateLimit(const Field& rate) {
    Box::Limit limit;
    const std::int64_t bytes = rate.OptionalInt(kInt32Min, kInt32Max, "a rate").value_or(0);
    if (bytes > 0) {
        limit.mode = Box::LimitMode::Enabled;
        limit.value = static_cast<double>(bytes);
    }
    return limit;
}

void ReadSettings(const Field& resume, Box& box) {
    if (const std::optional<std::string_view> savePath = resume["save_path"].OptionalBytes()) {
        box.savePath = std::string(*savePath);
    }
    ReadRunState(resume, box);
    box.downloadSpeedLimit = RateLimit(resume["download_rate_limit"]);
    box.uploadSpeedLimit = RateLimit(resume["upload_rate_limit"]);
    const std::optional<std::int64_t> connections =
        resume["max_connections"].OptionalInt(kInt32Min, kInt32Max, "a number of connections");
    // 200 is kept as a limit; -1, 0 and kUnlimitedConnections (16777215) leave box.maxConnections
    // as it was.
    if (connections && *connections > 0 && *connections < kUnlimitedConnections) {
        box.maxConnections = static_cast<std::int32_t>(*connections);
    }
    // Stored without a default, so that an absent key stays distinct from false.
    box.sequentialDownload = resume["sequential_download"].OptionalBool();
}

void ReadCounters(const Field& resume, Box& box) {
    box.addedTime = Time(resume["added_time"]);
    box.completedTime = Time(resume["completed_time"]);
    const std::int64_t lastActivity =
        std::max(Time(resume["last_download"]), Time(resume["last_upload"]));
    if (lastActivity > 0) {
        box.lastActivityTime = lastActivity;
    }
    box.downloadedBytes = static_cast<std::uint64_t>(
        resume["total_downloaded"].OptionalInt(0, kInt64Max, "a byte count").value_or(0));
    box.uploadedBytes = static_cast<std::uint64_t>(
        resume["total_uploaded"].OptionalInt(0, kInt64Max, "a byte count").value_or(0));
    const char* seconds = "a number of seconds";
    box.activeSeconds = resume["active_time"].OptionalInt(0, kInt64Max, seconds);
    box.seedingSeconds = resume["seeding_time"].OptionalInt(0, kInt64Max, seconds);
    const std::optional<std::int64_t> finished =
        resume["finished_time"].OptionalInt(0, kInt64Max, seconds);
    // Active 5000 and finished 3000 give 2000 seconds of downloading. The lower bound keeps a
    // finished time above the active time from giving a negative number.
    if (box.activeSeconds && finished) {
        box.downloadingSeconds = std::max<std::int64_t>(0, *box.activeSeconds - *finished);
    }
}

// A list of tiers, each a list of URLs.
std::vector<std::vector<std::string>> ReadTrackers(const Field& trackers) {
    std::vector<std::vector<std::string>> result;
    const std::size_t count = trackers.IsAbsent() ? 0 : trackers.List().Size();
    for (std::size_t i = 0; i < count; ++i) {
        const Field tier = trackers[i];
        if (!tier.Get()->IsList()) {
            continue;  // as libtorrent skips it: qBittorrent writes "" for a tier it emptied
        }
        std::vector<std::string> urls;
        for (std::size_t j = 0; j < tier.List().Size(); ++j) {
            urls.emplace_back(tier[j].Bytes());
        }
        // Dropping empty tiers moves later ones up, so an index in the result can be lower than in
        // "trackers".
        if (!urls.empty()) {
            result.push_back(std::move(urls));
        }
    }
    return result;
}

// libtorrent 2.0 lists "" for a file that keeps its name, libtorrent 0.16 and 1.x the current
// path of every file once any was renamed; either way only a path that differs is a new name.
std::string NewPath(const Field& mapped, const TorrentInfo::File& original) {
    const std::string path(mapped.IsAbsent() ? std::string_view() : mapped.Bytes());
    return path == original.path ? std::string() : path;
}

std::vector<Box::FileInfo> ReadFiles(const Field& resume, const TorrentInfo& info,
                                     FilePriorityReader readPriority) {
    const Field priorities = resume["file_priority"];
    const Field sizes = resume["file sizes"];
    const Field mapped = resume["mapped_files"];
    // Counts as 0 without a reader, so the loop never calls a null readPriority. Entries beyond
    // the last file are ignored.
    const std::size_t prioritised =
        readPriority == nullptr || priorities.IsAbsent() ? 0 : priorities.List().Size();
    // Called only to refuse a value that is not a list, which the loop would miss if the torrent
    // had no files.
    if (!sizes.IsAbsent()) sizes.List();
    if (!mapped.IsAbsent()) mapped.List();
    // files runs parallel to info.files: index i means the same file in both, and in the three
    // lists of the resume data.
    std::vector<Box::FileInfo> files(info.files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Box::FileInfo& file = files[i];
        file.length = info.files[i].length;
        const Field size = sizes[i];
        if (!size.IsAbsent()) {
            size.List();
            file.sizeOnDisk =
                static_cast<std::uint64_t>(size[0].OptionalInt(0, kInt64Max, "a size").value_or(0));
            // WalkBlocks later copies this time into the blocks of the file.
            file.lastCheckedTime = Time(size[1]);
        }
        if (i < prioritised) {
            readPriority(
                static_cast<std::int32_t>(priorities[i].Int(kInt32Min, kInt32Max, "a priority")),
                file);
        }
        file.path = NewPath(mapped[i], info.files[i]);
    }
    return files;
}

// libtorrent 1.2 and later no longer record "blocks per piece"; the metainfo's piece length
// gives it then, when it is a whole number of blocks.
std::uint32_t BlocksPerPiece(const Field& recorded, std::uint64_t pieceLength) {
    // A recorded number wins over the piece length, even when it is 0.
    if (const std::optional<std::int64_t> blocks =
            recorded.OptionalInt(0, kUint32Max, "a number of blocks")) {
        return static_cast<std::uint32_t>(*blocks);
    }
    // A piece length of 262144 gives 16 blocks. 40000 leaves a remainder of 7232 and gives 0, from
    // which CountBlocks and WalkBlocks make no blocks.
    const std::uint64_t blocks = pieceLength / kLibtorrentBlockSize;
    if (pieceLength == 0 || pieceLength % kLibtorrentBlockSize != 0 || blocks > kUint32Max) {
        return 0;
    }
    return static_cast<std::uint32_t>(blocks);
}

// "unfinished": a list of {"piece": index, "bitmask": bytes}, ascending by piece with the last
// entry of a piece kept, as libtorrent reads it.
std::vector<PartialPiece> ReadPartialPieces(const Field& unfinished, bool lowBitFirst) {
    const std::size_t count = unfinished.IsAbsent() ? 0 : unfinished.List().Size();
    std::vector<PartialPiece> partial(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Field entry = unfinished[i];
        entry.Dict();
        partial[i].piece =
            static_cast<std::uint64_t>(entry["piece"].Int(0, kInt64Max, "a piece index"));
        // A view, not a copy: the decoded data behind resume must outlive the list.
        partial[i].bitmask = entry["bitmask"].Bytes();
        partial[i].lowBitFirst = lowBitFirst;
    }
    const auto byPiece = [](const PartialPiece& a, const PartialPiece& b) {
        return a.piece < b.piece;
    };
    // The sort must be stable, or the entry listed last would no longer be the last of its piece.
    // Entries 7 (a), 3, 7 (b) become 3, 7 (a), 7 (b); going backwards, unique packs 3, 7 (b) at
    // the end, and erase cuts what lies before them.
    std::stable_sort(partial.begin(), partial.end(), byPiece);
    const auto samePiece = [](const PartialPiece& a, const PartialPiece& b) {
        return a.piece == b.piece;
    };
    // The last of equal pieces: unique keeps the first, so it runs backwards.
    partial.erase(partial.begin(), std::unique(partial.rbegin(), partial.rend(), samePiece).base());
    return partial;
}

void ReadPayload(const Field& resume, const TorrentInfo& info, FilePriorityReader priorities,
                 Box& box) {
    box.pieceLength = info.pieceLength;
    box.blockSize = kLibtorrentBlockSize;
    box.files = ReadFiles(resume, info, priorities);
    const Field recordedBlocks = resume["blocks per piece"];
    const std::uint32_t blocksPerPiece = BlocksPerPiece(recordedBlocks, box.pieceLength);
    const std::optional<std::string_view> pieces = resume["pieces"].OptionalBytes();
    const std::string_view pieceFlags = pieces.value_or(std::string_view());
    // 1000000 bytes in 4 pieces of 16 blocks make 62 blocks, the last one short. Missing flags
    // count as no pieces and give 0.
    const std::uint64_t blockCount =
        CountBlocks(box.files, pieceFlags.size(), blocksPerPiece, kLibtorrentBlockSize);
    // A few bytes of metainfo can claim a huge payload, so the number is checked before partial
    // pieces are read or blocks built.
    if (blockCount > kMaxBlocks) {
        throw FieldError(std::to_string(blockCount) + " blocks, more than the " +
                         std::to_string(kMaxBlocks) + " supported");
    }
    // "blocks per piece" serves twice: its value sizes the pieces, and its presence tells that the
    // bitmasks start at the lowest bit.
    const std::vector<PartialPiece> partial =
        ReadPartialPieces(resume["unfinished"], !recordedBlocks.IsNone());
    box.blocks = WalkBlocks(box.files, pieceFlags, blocksPerPiece, kLibtorrentBlockSize, partial);
    // Without piece flags, or with flags that describe no block of a payload that has bytes,
    // nothing says what is on disk.
    box.completionUnknown = !pieces || (box.blocks.empty() && HasPayload(box.files));
}

}  // namespace

void ReadLibtorrentResume(const Field& resume, const TorrentInfo* info,
                          FilePriorityReader priorities, Box& box) {
    box.name = info != nullptr ? info->name : std::string();
    if (box.name.empty()) {
        box.name = std::string(resume["name"].OptionalBytes().value_or(""));
    }
    box.infoHashV2 = InfoHashV2(resume["info-hash2"]);
    ReadSettings(resume, box);
    ReadCounters(resume, box);
    box.trackers = ReadTrackers(resume["trackers"]);
    // Without info the payload fields, completionUnknown among them, stay as the caller passed
    // them.
    if (info != nullptr) {
        ReadPayload(resume, *info, priorities, box);
    }
}
