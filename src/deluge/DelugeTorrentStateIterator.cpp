#include "deluge/DelugeTorrentStateIterator.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeValue.h"
#include "codec/DecodeError.h"
#include "codec/Field.h"
#include "codec/StreamBytes.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "deluge/DelugeConversions.h"
#include "io/IFileStreamProvider.h"
#include "model/MagnetUri.h"

namespace {

const std::uint32_t kBlockSize = 16384;
const char kStateFile[] = "torrents.state";
const char kFastResumeFile[] = "torrents.fastresume";

// Most blocks one torrent may have: 16 TiB of payload in 16 KiB blocks. The block list costs
// only its runs, but the target's bit field takes a bit per block, here up to 128 MiB. A few bytes
// of metainfo and fast-resume data can claim any size; this bounds the cost.
const std::uint64_t kMaxBlocks = std::uint64_t{1} << 30;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

const Value kNoMembers = Value::Dict(nullptr, 0);

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

// The id names "<id>.torrent" and is the info-hash: 40 hexadecimal digits.
std::string ReadId(const Field& entry) {
    const Field id = entry["torrent_id"];
    const std::string_view text = id.Bytes();
    if (text.size() != 40 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
        id.Refuse("an info-hash of 40 hexadecimal digits");
    }
    return std::string(text);
}

bool HasPayload(const std::vector<Box::FileInfo>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const Box::FileInfo& file) { return file.length > 0; });
}

struct MetainfoFile {
    std::uint64_t length = 0;
    std::string path;  // relative, the torrent's top folder included
};

std::uint64_t Length(const Field& length) {
    return static_cast<std::uint64_t>(length.Int(0, kInt64Max, "a length"));
}

std::vector<MetainfoFile> MetainfoFiles(const Field& info) {
    const std::string name(info["name"].Bytes());
    const Field files = info["files"];
    if (files.IsAbsent()) {
        return {{Length(info["length"]), name}};
    }
    std::vector<MetainfoFile> result(files.List().Size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        const Field file = files[i];
        file.Dict();
        result[i].length = Length(file["length"]);
        result[i].path = name;
        const Field components = file["path"];
        for (std::size_t j = 0; j < components.List().Size(); ++j) {
            result[i].path += "/" + std::string(components[j].Bytes());
        }
    }
    return result;
}

// libtorrent 2.0 lists "" for a file that keeps its name, libtorrent 1.0 the current path of
// every file once any was renamed; either way only a path that differs is a new name.
std::string NewPath(const Field& mapped, const MetainfoFile& original) {
    const std::string path(mapped.IsAbsent() ? std::string_view() : mapped.Bytes());
    return path == original.path ? std::string() : path;
}

// libtorrent 1.2 and later no longer record "blocks per piece"; the metainfo's piece length
// gives it then, when it is a whole number of blocks.
std::uint32_t BlocksPerPiece(const Field& resume, std::uint64_t pieceLength) {
    const std::optional<std::int64_t> recorded =
        resume["blocks per piece"].OptionalInt(0, kUint32Max, "a number of blocks");
    if (recorded) {
        return static_cast<std::uint32_t>(*recorded);
    }
    const std::uint64_t blocks = pieceLength / kBlockSize;
    if (pieceLength == 0 || pieceLength % kBlockSize != 0 ||
        blocks > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    return static_cast<std::uint32_t>(blocks);
}

std::vector<Box::FileInfo> ReadFiles(const Field& entry, const Field& resume,
                                     const std::vector<MetainfoFile>& originals, int pickleProtocol,
                                     const std::string& metainfoFile) {
    const Field priorities = entry["file_priorities"];
    const std::size_t count = priorities.IsNone() ? 0 : priorities.List().Size();
    if (originals.size() < count) {
        throw FieldError(metainfoFile + ": lists " + std::to_string(originals.size()) +
                         " files, but " + kStateFile + " has " + std::to_string(count) +
                         " file priorities");
    }
    const Field sizes = resume["file sizes"];
    const Field mapped = resume["mapped_files"];
    if (!sizes.IsAbsent()) sizes.List();
    if (!mapped.IsAbsent()) mapped.List();
    std::vector<Box::FileInfo> files(count);
    for (std::size_t i = 0; i < count; ++i) {
        Box::FileInfo& file = files[i];
        file.length = originals[i].length;
        const Field size = sizes[i];
        if (!size.IsAbsent()) {
            size.List();
            file.sizeOnDisk =
                static_cast<std::uint64_t>(size[0].OptionalInt(0, kInt64Max, "a size").value_or(0));
            file.lastCheckedTime = size[1].OptionalInt(0, kUint32Max, "a time").value_or(0);
        }
        ApplyFilePriority(
            static_cast<std::int32_t>(priorities[i].Int(kInt32Min, kInt32Max, "a priority")),
            pickleProtocol, file);
        file.path = NewPath(mapped[i], originals[i]);
    }
    return files;
}

// Announce URLs by tier from Deluge's list of {"url", "tier"} dictionaries, tiers ascending and
// each tier's URLs in the list's order.
std::vector<std::vector<std::string>> StateTrackers(const Field& trackers) {
    if (trackers.IsNone()) {
        return {};
    }
    std::map<std::int64_t, std::vector<std::string>> tiers;
    for (std::size_t i = 0; i < trackers.List().Size(); ++i) {
        const Field tracker = trackers[i];
        tracker.Dict();
        const std::int64_t tier = tracker["tier"].OptionalInt(0, kInt32Max, "a tier").value_or(0);
        tiers[tier].emplace_back(tracker["url"].Bytes());
    }
    std::vector<std::vector<std::string>> result;
    for (auto& tier : tiers) {
        result.push_back(std::move(tier.second));
    }
    return result;
}

// libtorrent's "trackers": a list of tiers, each a list of URLs.
std::vector<std::vector<std::string>> ResumeTrackers(const Field& trackers) {
    std::vector<std::vector<std::string>> result;
    const std::size_t count = trackers.IsAbsent() ? 0 : trackers.List().Size();
    for (std::size_t i = 0; i < count; ++i) {
        const Field tier = trackers[i];
        std::vector<std::string> urls;
        for (std::size_t j = 0; j < tier.List().Size(); ++j) {
            urls.emplace_back(tier[j].Bytes());
        }
        if (!urls.empty()) {
            result.push_back(std::move(urls));
        }
    }
    return result;
}

// Deluge's own settings of the torrent, from its torrents.state entry.
void ReadState(const Field& entry, Box& record) {
    record.isPaused = entry["paused"].OptionalBool().value_or(false);
    record.savePath = std::string(entry["save_path"].Bytes());
    if (entry["move_completed"].OptionalBool().value_or(false)) {
        record.completedSavePath = std::string(entry["move_completed_path"].Bytes());
    }
    if (entry["stop_at_ratio"].OptionalBool().value_or(false)) {
        record.ratioLimit.mode = Box::LimitMode::Enabled;
    }
    record.ratioLimit.value = entry["stop_ratio"].OptionalNumber("a ratio").value_or(0.0);
    record.downloadSpeedLimit =
        ToSpeedLimit(entry["max_download_speed"].OptionalNumber("a speed").value_or(-1));
    record.uploadSpeedLimit =
        ToSpeedLimit(entry["max_upload_speed"].OptionalNumber("a speed").value_or(-1));
    const std::optional<std::int64_t> connections =
        entry["max_connections"].OptionalInt(kInt32Min, kInt32Max, "a number of connections");
    if (connections && *connections >= 0) {
        record.maxConnections = static_cast<std::int32_t>(*connections);
    }
    record.sequentialDownload = entry["sequential_download"].OptionalBool();
    record.firstLastPiecesFirst = entry["prioritize_first_last"].OptionalBool();
    const std::optional<std::int64_t> queue =
        entry["queue"].OptionalInt(-1, kInt32Max, "a queue position");
    if (queue && *queue >= 0) {
        record.queuePosition = *queue;
    }
    record.trackers = StateTrackers(entry["trackers"]);
}

// libtorrent's counters and dates of the torrent, from its fast-resume entry.
void ReadResumeCounters(const Field& resume, Box& record) {
    record.addedTime = resume["added_time"].OptionalInt(0, kInt64Max, "a time").value_or(0);
    record.completedTime = resume["completed_time"].OptionalInt(0, kInt64Max, "a time").value_or(0);
    record.downloadedBytes = static_cast<std::uint64_t>(
        resume["total_downloaded"].OptionalInt(0, kInt64Max, "a byte count").value_or(0));
    record.uploadedBytes = static_cast<std::uint64_t>(
        resume["total_uploaded"].OptionalInt(0, kInt64Max, "a byte count").value_or(0));
    const char* seconds = "a number of seconds";
    record.activeSeconds = resume["active_time"].OptionalInt(0, kInt64Max, seconds);
    record.seedingSeconds = resume["seeding_time"].OptionalInt(0, kInt64Max, seconds);
    const std::optional<std::int64_t> finished =
        resume["finished_time"].OptionalInt(0, kInt64Max, seconds);
    if (record.activeSeconds && finished) {
        record.downloadingSeconds = std::max<std::int64_t>(0, *record.activeSeconds - *finished);
    }
    const std::int64_t lastActivity =
        std::max(resume["last_download"].OptionalInt(0, kInt64Max, "a time").value_or(0),
                 resume["last_upload"].OptionalInt(0, kInt64Max, "a time").value_or(0));
    if (lastActivity > 0) {
        record.lastActivityTime = lastActivity;
    }
    if (record.trackers.empty()) {
        record.trackers = ResumeTrackers(resume["trackers"]);
    }
}

// Files, pieces and blocks from the metainfo, the state's priorities and the resume data.
void ReadPayload(const Field& info, const Field& entry, const Field& resume, int pickleProtocol,
                 const std::string& metainfoFile, Box& record) {
    const std::vector<MetainfoFile> originals = MetainfoFiles(info);
    record.pieceLength = static_cast<std::uint64_t>(
        info["piece length"].OptionalInt(0, kInt64Max, "a piece length").value_or(0));
    const std::uint32_t blocksPerPiece = BlocksPerPiece(resume, record.pieceLength);
    record.blockSize = kBlockSize;
    record.files = ReadFiles(entry, resume, originals, pickleProtocol, metainfoFile);
    // Without a display name of the user's, Deluge shows the top folder of the first file as it
    // lies now: after a folder rename, the new folder.
    if (!record.files.empty() && !record.files[0].path.empty()) {
        record.name = record.files[0].path.substr(0, record.files[0].path.find('/'));
    }
    const std::optional<std::string_view> pieces = resume["pieces"].OptionalBytes();
    const std::string_view pieceFlags = pieces.value_or(std::string_view());
    const std::uint64_t blockCount =
        CountBlocks(record.files, pieceFlags.size(), blocksPerPiece, kBlockSize);
    if (blockCount > kMaxBlocks) {
        throw FieldError(std::to_string(blockCount) + " blocks, more than the " +
                         std::to_string(kMaxBlocks) + " supported");
    }
    record.blocks = WalkBlocks(record.files, pieceFlags, blocksPerPiece, kBlockSize);
    // Without piece flags, or with flags that describe no block of a payload that has bytes,
    // nothing says what is on disk.
    record.completionUnknown = !pieces || (record.blocks.empty() && HasPayload(record.files));
}

// The metainfo's display name: "name.utf-8" where a client wrote one, else "name".
std::string MetainfoName(const Field& info) {
    const Field utf8 = info["name.utf-8"];
    return std::string(utf8.Get() != nullptr && utf8.Get()->IsBytes() ? utf8.Bytes()
                                                                      : info["name"].Bytes());
}

// The torrent's info-hash: the SHA-1 of its info dictionary's bytes as the file has them, which
// must be the torrent's id or, for an info dictionary that is not canonical bencoding, the id
// must be the hash of its canonical form. Deluge reads a .torrent through Python's bdecode, which
// sorts the keys, and takes the hash of that (measured on a dictionary with unsorted keys,
// Deluge 2.0.3 and 2.2.0); libtorrent (Deluge itself once restarted), qBittorrent, Transmission
// 4 and every peer hash the bytes, so the bytes' hash is the one the torrent goes on under.
std::string InfoHash(const Value& info, const std::string& id, const std::string& metainfoFile) {
    const std::string hash = Sha1Hex(info.Raw());
    if (hash == id) {
        return hash;
    }
    const std::string canonical = CanonicalBencode(info);
    if (canonical != info.Raw() && Sha1Hex(canonical) == id) {
        return hash;
    }
    throw FieldError(metainfoFile + ": its info dictionary hashes to " + hash +
                     ", not to the torrent's id");
}

// The name the user gave the torrent in Deluge, which Deluge shows instead of any other.
void ApplyDisplayName(std::optional<std::string_view> displayName, Box& record) {
    if (displayName && !displayName->empty()) {
        record.name = std::string(*displayName);
    }
}

// A magnet whose metadata never arrived: what its link says, where Deluge's state has nothing.
void ReadMagnet(std::string_view uri, Box& record) {
    MagnetUri magnet;
    try {
        magnet = ParseMagnetUri(uri);
    } catch (const Exception& error) {
        throw FieldError(std::string(kStateFile) + ": \"magnet\" " +
                         Printable(std::string(uri.substr(0, 60))) + ": " + error.what());
    }
    record.magnetUri = std::string(uri);
    if (!magnet.name.empty()) {
        record.name = magnet.name;
    }
    if (record.trackers.empty()) {
        for (const std::string& tracker : magnet.trackers) {
            record.trackers.push_back({tracker});
        }
    }
    record.completionUnknown = false;  // nothing of it is on disk
}

}  // namespace

DelugeTorrentStateIterator::DelugeTorrentStateIterator(
    boost::filesystem::path stateDir, Document torrentState, std::optional<Document> fastResume,
    DelugeLabels labels, IFileStreamProvider& fileStreamProvider, int pickleProtocol)
    : stateDir(std::move(stateDir)),
      torrentState(std::move(torrentState)),
      fastResume(std::move(fastResume)),
      labels(std::move(labels)),
      fileStreamProvider(fileStreamProvider),
      pickleProtocol(pickleProtocol) {
    const std::string stateFile = (this->stateDir / kStateFile).string();
    const std::string fastResumeFile = (this->stateDir / kFastResumeFile).string();
    try {
        if (this->fastResume) {
            Field(this->fastResume->Root(), fastResumeFile).Dict();
        }
        const Field root(this->torrentState.Root(), stateFile);
        root.Dict();
        const Field list = root["torrents"];
        torrents = list.IsAbsent() ? nullptr : &list.List();
    } catch (const FieldError& error) {
        throw Exception(error.what());
    }
}

bool DelugeTorrentStateIterator::Next(Box& box) {
    const Value* entry = TakeEntry();
    if (entry == nullptr) {
        return false;
    }
    box = ReadTorrent(*entry);
    return true;
}

// Moves on before the entry is read, so that a torrent that cannot be read is skipped, not
// retried. The documents are never changed, so the entry stays valid without the lock.
const Value* DelugeTorrentStateIterator::TakeEntry() {
    std::lock_guard<std::mutex> lock(positionMutex);
    if (torrents == nullptr || position == torrents->Size()) {
        return nullptr;
    }
    return &(*torrents)[position++];
}

// The metainfo is read first, so that a failure anywhere else can name the torrent.
Box DelugeTorrentStateIterator::ReadTorrent(const Value& entryValue) const {
    const Field entry(entryValue, kStateFile);
    Box record;
    try {
        entry.Dict();
        record.infoHash = ReadId(entry);
    } catch (const FieldError& error) {
        throw TorrentError("", "", error.what());
    }
    const std::string id = record.infoHash;
    record.infoHash = Lower(id);
    const std::string metainfoFile = id + ".torrent";
    try {
        const std::optional<std::string_view> magnet = entry["magnet"].OptionalBytes();
        std::optional<std::string> metainfo =
            ReadMetainfoFile(id, "", magnet.has_value() && !magnet->empty());
        Document torrent;
        if (metainfo) {
            try {
                torrent = DecodeBencodeView(*metainfo);
            } catch (const DecodeError& error) {
                throw FieldError(metainfoFile + ": " + error.what());
            }
        }
        const Field info = Field(torrent.Root(), metainfoFile)["info"];
        if (metainfo) {
            info.Dict();
            record.name = MetainfoName(info);
        }
        const std::optional<Document> resumeDocument = ReadResume(id, record.name);
        const Field resume(resumeDocument ? resumeDocument->Root() : kNoMembers, kFastResumeFile);
        if (record.name.empty()) {
            record.name = std::string(resume["name"].OptionalBytes().value_or(""));
        }
        ReadState(entry, record);
        ReadResumeCounters(resume, record);
        const auto label = labels.find(id);
        if (label != labels.end()) {
            record.labels.push_back(label->second);
        }
        const std::optional<std::string_view> displayName = entry["name"].OptionalBytes();
        if (!metainfo) {
            ReadMagnet(*magnet, record);
            ApplyDisplayName(displayName, record);
            return record;
        }
        const std::string infoHash = InfoHash(*info.Get(), record.infoHash, metainfoFile);
        ReadPayload(info, entry, resume, pickleProtocol, metainfoFile, record);
        record.infoHash = infoHash;
        ApplyDisplayName(displayName, record);
        record.metainfo = std::move(*metainfo);  // last: torrent points into these bytes
    } catch (const FieldError& error) {
        throw TorrentError(record.infoHash, record.name, error.what());
    }
    return record;
}

std::optional<Document> DelugeTorrentStateIterator::ReadResume(const std::string& id,
                                                               const std::string& name) const {
    if (!fastResume) {
        return std::nullopt;
    }
    const Field stored = Field(fastResume->Root(), kFastResumeFile)[id];
    if (stored.IsAbsent()) {
        return std::nullopt;
    }
    try {
        std::string_view bytes = stored.Bytes();
        Document resume;
        try {
            resume = DecodeBencodeView(bytes);
        } catch (const DecodeError& error) {
            throw FieldError(std::string(kFastResumeFile) + ": the entry of " + id + ": " +
                             error.what());
        }
        Field(resume.Root(), kFastResumeFile).Dict();
        return resume;
    } catch (const FieldError& error) {
        throw TorrentError(Lower(id), name, error.what());
    }
}

std::optional<std::string> DelugeTorrentStateIterator::ReadMetainfoFile(const std::string& id,
                                                                        const std::string& name,
                                                                        bool isMagnet) const {
    const boost::filesystem::path file = stateDir / (id + ".torrent");
    std::unique_ptr<std::istream> stream;
    try {
        stream = fileStreamProvider.OpenRead(file);
    } catch (const Exception& error) {
        if (isMagnet) {
            return std::nullopt;
        }
        throw TorrentError(Lower(id), name, error.what());
    }
    return ReadAll(*stream);
}
