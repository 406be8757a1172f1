#include "transmission/ResumeRecord.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "codec/BencodeWriter.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "model/BoxPriority.h"
#include "model/RenamedPath.h"

namespace {

constexpr std::uint32_t kTransmissionBlockSize = 16384;
constexpr std::int32_t kMaxPeers = 65535;  // Transmission keeps the peer limit in 16 bits

// Transmission's bit field, written a run of equal bits at a time: whole bytes of 0x00 or 0xFF
// for the inside of a run, single bits only at its edges.
class BitField {
public:
    explicit BitField(std::uint64_t bitCount) {
        bytes.reserve(static_cast<std::size_t>(bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0)));
    }

    void Put(bool bit, std::uint64_t count) {
        for (; count > 0 && used != 0; --count) {
            PutOne(bit);
        }
        bytes.append(static_cast<std::size_t>(count / 8), bit ? '\xFF' : '\0');
        for (count %= 8; count > 0; --count) {
            PutOne(bit);
        }
    }

    // The bytes, the last one filled up with zero bits.
    std::string Finish() {
        if (used != 0) {
            bytes.push_back(static_cast<char>(partial));
        }
        return std::move(bytes);
    }

private:
    void PutOne(bool bit) {
        partial = static_cast<unsigned char>(partial | (bit ? 0x80u >> used : 0u));
        if (++used == 8) {
            bytes.push_back(static_cast<char>(partial));
            partial = 0;
            used = 0;
        }
    }

    std::string bytes;
    unsigned char partial = 0;  // the bits of the byte being filled, most significant first
    unsigned used = 0;          // how many of its bit positions are taken
};

// bitsPerBlock bits per block, most significant bit first, the last byte filled up with zero
// bits.
std::string BlockBitField(const Box::BlockList& blocks, std::uint32_t bitsPerBlock) {
    if (bitsPerBlock != 0 &&
        blocks.size() > std::numeric_limits<std::uint64_t>::max() / bitsPerBlock) {
        throw std::length_error("bit field too long");
    }
    BitField bits(blocks.size() * bitsPerBlock);
    for (const Box::BlockList::Run& run : blocks.Runs()) {
        bits.Put(run.info.isDone, run.count * bitsPerBlock);
    }
    return bits.Finish();
}

std::uint64_t DoneCount(const Box::BlockList& blocks) {
    std::uint64_t done = 0;
    for (const Box::BlockList::Run& run : blocks.Runs()) {
        done += run.info.isDone ? run.count : 0;
    }
    return done;
}

// "blocks" and, when everything is there, "have"; the caller has checked the block size.
void WriteBlocks(const Box& box, BencodeWriter& out) {
    const std::uint64_t doneCount = DoneCount(box.blocks);
    out.Key("blocks");
    if (box.completionUnknown) {
        // Transmission 3.00 verifies no torrent on account of its resume data: "none" is the
        // nearest to unknown, data on disk is found again by a verify the user asks for.
        out.Bytes("none");
    } else if (doneCount == box.blocks.size()) {
        out.Bytes("all").Key("have").Bytes("all");
    } else if (doneCount == 0) {
        out.Bytes("none");
    } else {
        const std::string bits = BlockBitField(box.blocks, box.blockSize / kTransmissionBlockSize);
        // A block size of 0 gives no bits; Transmission 3.00 crashes on an empty bit field.
        out.Bytes(bits.empty() ? std::string("none") : bits);
    }
}

void WriteProgress(const Box& box, BencodeWriter& out) {
    out.Key("progress").BeginDict();
    WriteBlocks(box, out);
    out.Key("time-checked").BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(file.lastCheckedTime);
    }
    out.End().End();
}

// "%.06f" as printf writes it in the "C" locale. std::to_chars needs no locale: formatting
// through a locale's facets fills libstdc++'s ctype<char> caches, a data race between workers.
std::string RatioText(double ratio) {
    char text[400];  // the longest fixed-point double, DBL_MAX, has 309 digits before the point
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, ratio, std::chars_format::fixed, 6);
    return std::string(text, end.ptr);
}

void WriteRatioLimit(const Box::Limit& limit, BencodeWriter& out) {
    const int mode = limit.mode == Box::LimitMode::UseGlobal ? 0
                     : limit.mode == Box::LimitMode::Enabled ? 1
                                                             : 2;
    out.Key("ratio-limit").BeginDict();
    out.Key("ratio-limit").Bytes(RatioText(limit.value)).Key("ratio-mode").Int(mode);
    out.End();
}

// Rounded to nearest, halves away from zero; values beyond the signed 32-bit range are clamped
// to it, NaN gives 0.
std::int32_t SpeedBytesPerSecond(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded <= std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

void WriteSpeedLimit(const char* key, const Box::Limit& limit, BencodeWriter& out) {
    out.Key(key).BeginDict();
    out.Key("speed-Bps").Int(SpeedBytesPerSecond(limit.value));
    out.Key("use-global-speed-limit").Int(limit.mode == Box::LimitMode::Disabled ? 0 : 1);
    out.Key("use-speed-limit").Int(limit.mode == Box::LimitMode::Enabled ? 1 : 0);
    out.End();
}

bool HasRenamedFile(const Box& box) {
    for (const Box::FileInfo& file : box.files) {
        if (!file.path.empty()) {
            return true;
        }
    }
    return false;
}

void WriteRenamedFiles(const Box& box, BencodeWriter& out) {
    if (!HasRenamedFile(box)) {
        return;
    }
    out.Key("files").BeginList();
    for (const Box::FileInfo& file : box.files) {
        if (!file.path.empty() && !StaysInsideDownloadDir(file.path)) {
            throw Exception("Torrent " + box.infoHash +
                            ": renamed file path leaves the download directory: \"" +
                            Printable(file.path) + "\"");
        }
        out.Bytes(file.path);
    }
    out.End();
}

void WriteFileFlags(const Box& box, BencodeWriter& out) {
    out.Key("dnd").BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(file.doNotDownload ? 1 : 0);
    }
    out.End();
}

void WriteFilePriorities(const Box& box, BencodeWriter& out) {
    out.Key("priority").BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(FromBoxPriority(file.priority, -1, 1));
    }
    out.End();
}

void WriteLabels(const Box& box, BencodeWriter& out) {
    if (box.labels.empty()) {
        return;
    }
    out.Key("labels").BeginList();
    for (const std::string& label : box.labels) {
        out.Bytes(label);
    }
    out.End();
}

template <typename Value>
void WriteKnownInt(const char* key, const std::optional<Value>& value, BencodeWriter& out) {
    if (value) {
        out.Key(key).Int(static_cast<std::int64_t>(*value));
    }
}

// A byte count as Transmission reads it, a signed 64-bit integer: larger counts are clamped.
std::int64_t ByteCount(std::uint64_t bytes) {
    constexpr std::uint64_t highest = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::min(bytes, highest));
}

// About the size of the record: a fixed part, a few numbers and a name per file, the texts, and
// a bit field when only some blocks are done.
std::size_t EstimatedSize(const Box& box) {
    std::size_t size = 1024 + box.savePath.size() + box.name.size() + box.files.size() * 48;
    for (const Box::FileInfo& file : box.files) {
        size += file.path.size();
    }
    const std::uint64_t done = DoneCount(box.blocks);
    const std::uint64_t bitsPerBlock = box.blockSize / kTransmissionBlockSize;
    const bool someDone = !box.completionUnknown && done != 0 && done != box.blocks.size();
    if (someDone && bitsPerBlock != 0 &&
        box.blocks.size() <= std::numeric_limits<std::size_t>::max() / bitsPerBlock) {
        size += static_cast<std::size_t>(box.blocks.size() * bitsPerBlock / 8);
    }
    return size;
}

void WriteMaxPeers(const Box& box, BencodeWriter& out) {
    if (box.maxConnections && *box.maxConnections > 0) {
        out.Key("max-peers").Int(std::min(*box.maxConnections, kMaxPeers));
    }
}

}  // namespace

// Keys in ascending byte order, as the writer requires.
std::string BuildResumeRecord(const Box& box) {
    const bool hasMetadata = !box.metainfo.empty();
    if (hasMetadata && box.blockSize % kTransmissionBlockSize != 0) {
        throw Exception("Block size is not multiple of 16K");
    }
    BencodeWriter out;
    out.Reserve(EstimatedSize(box));
    out.BeginDict();
    WriteKnownInt("activity-date", box.lastActivityTime, out);
    out.Key("added-date").Int(box.addedTime);
    out.Key("corrupt").Int(ByteCount(box.corruptedBytes));
    out.Key("destination").Bytes(box.savePath);
    if (hasMetadata) {
        WriteFileFlags(box, out);
    }
    out.Key("done-date").Int(box.completedTime);
    out.Key("downloaded").Int(ByteCount(box.downloadedBytes));
    WriteKnownInt("downloading-time-seconds", box.downloadingSeconds, out);
    if (hasMetadata) {
        WriteRenamedFiles(box, out);
    }
    WriteLabels(box, out);
    WriteMaxPeers(box, out);
    if (!box.name.empty()) {
        out.Key("name").Bytes(box.name);
    }
    out.Key("paused").Int(box.isPaused ? 1 : 0);
    if (hasMetadata) {
        WriteFilePriorities(box, out);
        WriteProgress(box, out);
    }
    WriteRatioLimit(box.ratioLimit, out);
    WriteKnownInt("seeding-time-seconds", box.seedingSeconds, out);
    WriteKnownInt("sequential_download", box.sequentialDownload, out);
    WriteSpeedLimit("speed-limit-down", box.downloadSpeedLimit, out);
    WriteSpeedLimit("speed-limit-up", box.uploadSpeedLimit, out);
    out.Key("uploaded").Int(ByteCount(box.uploadedBytes));
    return out.End().Finish();
}
