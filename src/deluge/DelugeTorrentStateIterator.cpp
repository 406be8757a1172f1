#include "deluge/DelugeTorrentStateIterator.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/BencodeCodec.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "deluge/DecodeStream.h"
#include "deluge/DelugeConversions.h"
#include "io/IFileStreamProvider.h"

namespace {

const std::uint32_t kBlockSize = 16384;

// Most blocks one torrent may have: 16 TiB of payload in 16 KiB blocks. The block list costs
// only its runs, but the target's bit field takes a bit per block, here up to 128 MiB. A few bytes
// of metainfo and fast-resume data can claim any size; this bounds the cost.
const std::uint64_t kMaxBlocks = std::uint64_t{1} << 30;

// The member key of object, or null when object is null or lacks it. Never inserts.
const Json::Value& Member(const Json::Value& object, std::string_view key) {
    const Json::Value* found =
        object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
    return found != nullptr ? *found : Json::Value::nullSingleton();
}

[[noreturn]] void Fail(const std::string& id, const std::string& problem) {
    throw Exception("Torrent " + id + ": " + problem);
}

// The id names "<id>.torrent" inside the state directory, so it must be a plain file name.
void CheckTorrentId(const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos) {
        throw Exception("Invalid torrent id: " + Printable(id));
    }
}

// value must be null (absent) or of the kind isKind checks; returns it.
const Json::Value& Expect(const Json::Value& value, bool (Json::Value::*isKind)() const,
                          const std::string& id, const char* what) {
    if (!value.isNull() && !(value.*isKind)()) {
        Fail(id, what);
    }
    return value;
}

bool HasPayload(const std::vector<Box::FileInfo>& files) {
    for (const Box::FileInfo& file : files) {
        if (file.length > 0) {
            return true;
        }
    }
    return false;
}

struct MetainfoFile {
    std::uint64_t length = 0;
    std::string path;  // relative, the torrent's top folder included
};

std::string JoinedPath(const Json::Value& name, const Json::Value& components,
                       const std::string& id) {
    std::string path = name.asString();
    for (const Json::Value& component :
         Expect(components, &Json::Value::isArray, id, "metainfo file path is not a list")) {
        path += "/" + component.asString();
    }
    return path;
}

std::vector<MetainfoFile> MetainfoFiles(const Json::Value& info, const std::string& id) {
    const Json::Value& name = Member(info, "name");
    const Json::Value& files = Expect(Member(info, "files"), &Json::Value::isArray, id,
                                      "metainfo \"files\" is not a list");
    if (files.isNull()) {
        return {{Member(info, "length").asUInt64(), name.asString()}};
    }
    std::vector<MetainfoFile> result;
    for (const Json::Value& file : files) {
        if (!file.isObject()) {
            Fail(id, "metainfo file entry is not a dictionary");
        }
        result.push_back(
            {Member(file, "length").asUInt64(), JoinedPath(name, Member(file, "path"), id)});
    }
    return result;
}

// libtorrent 2.0 lists "" for a file that keeps its name, libtorrent 1.0 the current path of
// every file once any was renamed; either way only a path that differs is a new name.
std::string NewPath(const Json::Value& mapped, const MetainfoFile& original,
                    const std::string& id) {
    const std::string path =
        Expect(mapped, &Json::Value::isString, id, "\"mapped_files\" entry is not a string")
            .asString();
    return path == original.path ? std::string() : path;
}

// libtorrent 1.2 and later no longer record "blocks per piece"; the metainfo's piece length
// gives it then, when it is a whole number of blocks.
std::uint32_t BlocksPerPiece(const Json::Value& resume, const Json::Value& info) {
    const Json::Value& recorded = Member(resume, "blocks per piece");
    if (!recorded.isNull()) {
        return recorded.asUInt();
    }
    const Json::Value& pieceLength = Member(info, "piece length");
    const std::uint64_t length = pieceLength.isNull() ? 0 : pieceLength.asUInt64();
    const std::uint64_t blocks = length / kBlockSize;
    if (length == 0 || length % kBlockSize != 0 ||
        blocks > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    return static_cast<std::uint32_t>(blocks);
}

std::vector<Box::FileInfo> ReadFiles(const Json::Value& entry, const Json::Value& resume,
                                     const std::vector<MetainfoFile>& originals, int pickleProtocol,
                                     const std::string& id) {
    const Json::Value& priorities = Member(entry, "file_priorities");
    if (priorities.isObject()) {
        Fail(id, "\"file_priorities\" is not a list");
    }
    const Json::ArrayIndex count = priorities.isArray() ? priorities.size() : 0;
    if (originals.size() < count) {
        Fail(id, "the metainfo lists " + std::to_string(originals.size()) + " files but " +
                     std::to_string(count) + " file priorities are set");
    }
    const Json::Value& sizes = Expect(Member(resume, "file sizes"), &Json::Value::isArray, id,
                                      "\"file sizes\" is not a list");
    const Json::Value& mapped = Expect(Member(resume, "mapped_files"), &Json::Value::isArray, id,
                                       "\"mapped_files\" is not a list");
    std::vector<Box::FileInfo> files(count);
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        Box::FileInfo& file = files[i];
        file.length = originals[i].length;
        const Json::Value& size =
            Expect(sizes[i], &Json::Value::isArray, id, "\"file sizes\" entry is not a list");
        file.sizeOnDisk = size[0].asUInt64();
        file.lastCheckedTime = size[1].asUInt();
        ApplyFilePriority(priorities[i].asInt(), pickleProtocol, file);
        file.path = NewPath(mapped[i], originals[i], id);
    }
    return files;
}

}  // namespace

DelugeTorrentStateIterator::DelugeTorrentStateIterator(boost::filesystem::path stateDir,
                                                       std::unique_ptr<Json::Value> fastResume,
                                                       std::unique_ptr<Json::Value> torrentState,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       int pickleProtocol)
    : stateDir(std::move(stateDir)),
      fastResume(std::move(fastResume)),
      torrentState(std::move(torrentState)),
      fileStreamProvider(fileStreamProvider),
      pickleProtocol(pickleProtocol) {
    if (!this->fastResume->isNull() && !this->fastResume->isObject()) {
        throw Exception("Deluge fast-resume data is not a dictionary");
    }
    const Json::Value& torrents = Member(*this->torrentState, "torrents");
    if (!torrents.isNull() && !torrents.isArray()) {
        throw Exception("Deluge torrent state has no list of torrents");
    }
    position = torrents.begin();
    end = torrents.end();
}

bool DelugeTorrentStateIterator::Next(Box& box) {
    const Json::Value* entry = TakeEntry();
    if (entry == nullptr) {
        return false;
    }
    box = ReadTorrent(*entry);
    return true;
}

// Moves on before the entry is read, so that a torrent that cannot be read is skipped, not
// retried. The trees are never changed, so the entry stays valid without the lock.
const Json::Value* DelugeTorrentStateIterator::TakeEntry() {
    std::lock_guard<std::mutex> lock(positionMutex);
    return position == end ? nullptr : &*position++;
}

Box DelugeTorrentStateIterator::ReadTorrent(const Json::Value& entry) const {
    if (!entry.isObject()) {
        throw Exception("Deluge torrent state entry is not a dictionary");
    }
    Box record;
    record.infoHash = Member(entry, "torrent_id").asString();
    const std::string& id = record.infoHash;
    CheckTorrentId(id);
    const Json::Value resume = ReadResume(id);
    std::string metainfo = ReadMetainfoFile(id);
    const Json::Value torrent = DecodeMetainfo(metainfo, id);
    const Json::Value& info = Member(torrent, "info");
    const std::vector<MetainfoFile> originals = MetainfoFiles(info, id);
    const std::uint32_t blocksPerPiece = BlocksPerPiece(resume, info);

    record.addedTime = Member(resume, "added_time").asUInt();
    record.completedTime = Member(resume, "completed_time").asUInt();
    record.isPaused = Member(entry, "paused").asBool();
    record.downloadedBytes = Member(resume, "total_downloaded").asUInt64();
    record.uploadedBytes = Member(resume, "total_uploaded").asUInt64();
    record.savePath = Member(entry, "save_path").asString();
    record.blockSize = kBlockSize;
    if (Member(entry, "stop_at_ratio").asBool()) {
        record.ratioLimit.mode = Box::LimitMode::Enabled;
    }
    record.ratioLimit.value = Member(entry, "stop_ratio").asDouble();
    record.downloadSpeedLimit = ToSpeedLimit(Member(entry, "max_download_speed").asInt());
    record.uploadSpeedLimit = ToSpeedLimit(Member(entry, "max_upload_speed").asInt());
    record.files = ReadFiles(entry, resume, originals, pickleProtocol, id);
    const Json::Value& pieces =
        Expect(Member(resume, "pieces"), &Json::Value::isString, id, "\"pieces\" is not a string");
    const std::string pieceFlags = pieces.asString();
    const std::uint64_t blockCount =
        CountBlocks(record.files, pieceFlags.size(), blocksPerPiece, kBlockSize);
    if (blockCount > kMaxBlocks) {
        Fail(id, std::to_string(blockCount) + " blocks, more than the " +
                     std::to_string(kMaxBlocks) + " supported");
    }
    record.blocks = WalkBlocks(record.files, pieceFlags, blocksPerPiece, kBlockSize);
    // Without piece flags, or with flags that describe no block of a payload that has bytes,
    // nothing says what is on disk.
    record.completionUnknown =
        pieces.isNull() || (record.blocks.empty() && HasPayload(record.files));
    record.name = Member(info, "name").asString();
    const Json::Value& pieceLength = Member(info, "piece length");
    record.pieceLength = pieceLength.isNull() ? 0 : pieceLength.asUInt64();
    record.metainfo = std::move(metainfo);
    return record;
}

Json::Value DelugeTorrentStateIterator::ReadResume(const std::string& id) const {
    const Json::Value& stored = Expect(Member(*fastResume, id), &Json::Value::isString, id,
                                       "fast-resume entry is not a byte string");
    std::istringstream bytes(stored.asString(), std::ios_base::binary);
    Json::Value resume;
    BencodeCodec().Decode(bytes, resume);
    Expect(resume, &Json::Value::isObject, id, "fast-resume data is not a dictionary");
    return resume;
}

std::string DelugeTorrentStateIterator::ReadMetainfoFile(const std::string& id) const {
    const boost::filesystem::path file = stateDir / (id + ".torrent");
    const std::unique_ptr<std::istream> stream = fileStreamProvider.OpenRead(file);
    std::ostringstream bytes;
    try {
        bytes << stream->rdbuf();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to read: " + file.string());
    }
    return bytes.str();
}

Json::Value DelugeTorrentStateIterator::DecodeMetainfo(const std::string& metainfo,
                                                       const std::string& id) const {
    Json::Value torrent;
    {
        std::istringstream bytes(metainfo, std::ios_base::binary);
        bytes.exceptions(std::ios_base::failbit | std::ios_base::badbit);
        BencodeCodec bencoder;
        DecodeStream(bytes, stateDir / (id + ".torrent"), bencoder, torrent);
    }
    if (!torrent.isObject() || !Member(torrent, "info").isObject()) {
        Fail(id, "metainfo has no \"info\" dictionary");
    }
    if (Member(Member(torrent, "info"), "name").isNull()) {
        Fail(id, "metainfo has no \"name\"");
    }
    return torrent;
}
