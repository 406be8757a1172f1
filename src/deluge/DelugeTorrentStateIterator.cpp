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
#include "common/Exception.h"
#include "common/Printable.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "deluge/DelugeConversions.h"
#include "io/IFileStreamProvider.h"
#include "io/ReadFile.h"
#include "libtorrent/ResumeReader.h"
#include "libtorrent/TorrentInfo.h"
#include "model/MagnetUri.h"
#include "store/TorrentInHand.h"

namespace {

const char kStateFile[] = "torrents.state";
const char kFastResumeFile[] = "torrents.fastresume";

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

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

// The state's "file_priorities" decide how many files the torrent has: the metainfo's first ones.
std::size_t PriorityCount(const Field& entry, const TorrentInfo& info,
                          const std::string& metainfoFile) {
    const Field priorities = entry["file_priorities"];
    const std::size_t count = priorities.IsNone() ? 0 : priorities.List().Size();
    if (info.files.size() < count) {
        throw FieldError(metainfoFile + ": lists " + std::to_string(info.files.size()) +
                         " files, but " + kStateFile + " has " + std::to_string(count) +
                         " file priorities");
    }
    return count;
}

void ReadPriorities(const Field& entry, int pickleProtocol, Box& record) {
    const Field priorities = entry["file_priorities"];
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        ApplyFilePriority(
            static_cast<std::int32_t>(priorities[i].Int(kInt32Min, kInt32Max, "a priority")),
            pickleProtocol, record.files[i]);
    }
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

// Deluge's own settings of the torrent, from its torrents.state entry: they stand over
// libtorrent's copies in the resume data, except for an empty tracker list.
void ReadState(const Field& entry, Box& record) {
    record.isPaused = entry["paused"].OptionalBool().value_or(false);
    // Deluge's queue never stops a running torrent it does not manage.
    record.isForced = !record.isPaused && !entry["auto_managed"].OptionalBool().value_or(true);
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
    record.maxConnections.reset();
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
    std::vector<std::vector<std::string>> trackers = StateTrackers(entry["trackers"]);
    if (!trackers.empty()) {
        record.trackers = std::move(trackers);
    }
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

std::optional<std::uint64_t> DelugeTorrentStateIterator::SizeHint() const {
    return torrents == nullptr ? 0 : torrents->Size();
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

// The metainfo is read first, so that a failure anywhere else can name the torrent. The resume
// data comes next, and Deluge's state over it.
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
    HoldTorrentFileBytes(stateDir / metainfoFile);
    try {
        const std::optional<std::string_view> magnet = entry["magnet"].OptionalBytes();
        std::optional<MetainfoBytes> metainfo =
            ReadMetainfoFile(id, magnet.has_value() && !magnet->empty());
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
        const std::optional<std::string_view> displayName = entry["name"].OptionalBytes();
        const auto label = labels.find(id);
        if (label != labels.end()) {
            record.labels.push_back(label->second);
        }
        if (!metainfo) {
            ReadLibtorrentResume(resume, nullptr, nullptr, record);
            ReadState(entry, record);
            ReadMagnet(*magnet, record);
            ApplyDisplayName(displayName, record);
            return record;
        }
        const std::string infoHash = InfoHash(*info.Get(), record.infoHash, metainfoFile);
        TorrentInfo files = ReadTorrentInfo(info);
        files.files.resize(PriorityCount(entry, files, metainfoFile));
        // The priorities are Deluge's, in the state; libtorrent's copy may be missing.
        ReadLibtorrentResume(resume, &files, nullptr, record);
        ReadState(entry, record);
        ReadPriorities(entry, pickleProtocol, record);
        // Without a display name of the user's, Deluge shows the top folder of the first file as
        // it lies now: after a folder rename, the new folder.
        if (!record.files.empty() && !record.files[0].path.empty()) {
            record.name = record.files[0].path.substr(0, record.files[0].path.find('/'));
        }
        record.infoHash = infoHash;
        ApplyDisplayName(displayName, record);
        record.metainfo = std::move(*metainfo);  // last: torrent points into these bytes
        record.metainfo.Release();               // hashed and parsed: a writer copies the file
        if (resumeDocument) {
            ReleaseResume(resumeDocument->Root().Raw());
        }
    } catch (const FieldError& error) {
        throw TorrentError(record.infoHash, record.name, error.what());
    }
    return record;
}

// The record holds copies: an entry is read once, and its memory can go. A large one (a huge
// torrent's pieces) goes at once; small ones share pages, and reading one maps its neighbours in
// too, so their pages go all together every kReleaseEvery torrents: a release per torrent (each
// stops every CPU the process runs on, to flush its address translations) cost 10,000 torrents
// 0.4 CPU-s on 2 CPUs and 1 CPU-s on 15.
void DelugeTorrentStateIterator::ReleaseResume(std::string_view entry) const {
    constexpr std::size_t kLargeEntry = 1024 * 1024;
    constexpr std::size_t kReleaseEvery = 1024;
    if (entry.size() >= kLargeEntry) {
        fastResume->Release(entry);
    }
    if (++entriesRead % kReleaseEvery == 0) {
        fastResume->Release(fastResume->Root().Raw());
    }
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

std::optional<MetainfoBytes> DelugeTorrentStateIterator::ReadMetainfoFile(const std::string& id,
                                                                          bool isMagnet) const {
    const boost::filesystem::path file = stateDir / (id + ".torrent");
    if (isMagnet) {
        try {
            fileStreamProvider.OpenRead(file);
        } catch (const Exception&) {
            return std::nullopt;  // its metadata never arrived
        }
    }
    try {
        return MetainfoBytes::Read(file, fileStreamProvider);
    } catch (const Exception& error) {
        throw TorrentError(Lower(id), "", error.what());
    }
}
