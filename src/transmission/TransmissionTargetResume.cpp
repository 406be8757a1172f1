#include "transmission/TransmissionTargetResume.h"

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
#include "model/Payload.h"
#include "model/RenamedPath.h"
#include "transmission/ResumeFormat.h"

namespace {

using namespace transmission;

constexpr std::int32_t kPeerLimit = 65535;  // Transmission keeps the peer limit in 16 bits

// Transmission's bit field, appended to bytes a run of equal bits at a time: whole bytes of 0x00
// or 0xFF for the inside of a run, single bits only at its edges.
class BitField {
public:
    explicit BitField(std::string& bytes) : bytes(bytes) {}

    void Put(bool bit, std::uint64_t count) {
        for (; count > 0 && used != 0; --count) {
            PutOne(bit);
        }
        bytes.append(static_cast<std::size_t>(count / 8), bit ? '\xFF' : '\0');
        for (count %= 8; count > 0; --count) {
            PutOne(bit);
        }
    }

    // Appends the last byte, filled up with zero bits.
    void Finish() {
        if (used != 0) {
            bytes.push_back(static_cast<char>(partial));
        }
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

    std::string& bytes;
    unsigned char partial = 0;  // the bits of the byte being filled, most significant first
    unsigned used = 0;          // how many of its bit positions are taken
};

// Transmission's blocks in the payload of box.
std::uint64_t PayloadBlocks(const Box& box) {
    return BlocksCovering(PayloadBytes(box.files), kBlockSize);
}

// How many bits the bit field of box has: bitsPerBlock per block of box.blocks, and at least one
// per block of the payload (those the list does not reach are not on disk). Throws Exception for
// a payload of more than kMaxBlocks blocks, std::length_error for more than a 64-bit count.
std::uint64_t BitCount(const Box& box, std::uint32_t bitsPerBlock) {
    const std::uint64_t payloadBlocks = PayloadBlocks(box);
    if (payloadBlocks > kMaxBlocks) {
        throw Exception("Torrent " + box.infoHash + ": " + std::to_string(payloadBlocks) +
                        " blocks, more than the " + std::to_string(kMaxBlocks) + " supported");
    }
    if (bitsPerBlock != 0 &&
        box.blocks.size() > std::numeric_limits<std::uint64_t>::max() / bitsPerBlock) {
        throw std::length_error("bit field too long");
    }
    return std::max(box.blocks.size() * bitsPerBlock, payloadBlocks);
}

// bitsPerBlock bits per block of box.blocks, then zero bits up to BitCount, most significant bit
// first, the last byte filled up with zero bits: written into out as it is made.
void WriteBlockBitField(const Box& box, std::uint32_t bitsPerBlock, BencodeWriter& out) {
    const std::uint64_t count = BitCount(box, bitsPerBlock);
    out.BytesFilled(static_cast<std::size_t>(count / 8 + (count % 8 != 0 ? 1 : 0)),
                    [&](std::string& bytes) {
                        BitField bits(bytes);
                        for (const Box::BlockList::Run& run : box.blocks.Runs()) {
                            bits.Put(run.info.isDone, run.count * bitsPerBlock);
                        }
                        bits.Put(false, count - box.blocks.size() * bitsPerBlock);
                        bits.Finish();
                    });
}

// Whether box.blocks reaches the end of the payload; box.blockSize is not 0.
bool CoversPayload(const Box& box) {
    return box.blocks.size() >= BlocksCovering(PayloadBytes(box.files), box.blockSize);
}

std::uint64_t DoneCount(const Box::BlockList& blocks) {
    std::uint64_t done = 0;
    for (const Box::BlockList::Run& run : blocks.Runs()) {
        done += run.info.isDone ? run.count : 0;
    }
    return done;
}

// "blocks" and, when everything is there, "have"; the caller has checked the block size. What
// box.blocks does not reach is not on disk: an empty list is "none".
void WriteBlocks(const Box& box, BencodeWriter& out) {
    const std::uint64_t doneCount = DoneCount(box.blocks);
    out.Key(kBlocks);
    if (box.completionUnknown) {
        // Transmission 3.00 verifies no torrent on account of its resume data: "none" is the
        // nearest to unknown, data on disk is found again by a verify the user asks for.
        out.Bytes(kNone);
    } else if (doneCount == 0 || box.blockSize == 0) {
        // Blocks of 0 bytes hold nothing. Never an empty bit field: 3.00 crashes on one.
        out.Bytes(kNone);
    } else if (doneCount == box.blocks.size() && CoversPayload(box)) {
        out.Bytes(kAll).Key(kHave).Bytes(kAll);
    } else {
        WriteBlockBitField(box, box.blockSize / kBlockSize, out);
    }
}

void WriteProgress(const Box& box, BencodeWriter& out) {
    out.Key(kProgress).BeginDict();
    WriteBlocks(box, out);
    out.Key(kTimeChecked).BeginList();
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

std::int64_t LimitMode(const Box::Limit& limit) {
    return limit.mode == Box::LimitMode::UseGlobal ? kRatioModeSession
           : limit.mode == Box::LimitMode::Enabled ? kRatioModeOwn
                                                   : kRatioModeNone;
}

void WriteRatioLimit(const Box::Limit& limit, BencodeWriter& out) {
    out.Key(kRatioLimit).BeginDict();
    out.Key(kRatioLimit).Bytes(RatioText(limit.value)).Key(kRatioMode).Int(LimitMode(limit));
    out.End();
}

// Only a limit of the torrent's own, or none at all: without the key Transmission follows the
// session's idle limit, as it does for a new torrent. Minutes rounded to nearest, at least 0.
void WriteIdleLimit(const Box::Limit& limit, BencodeWriter& out) {
    if (limit.mode == Box::LimitMode::UseGlobal) {
        return;
    }
    const double minutes = std::isnan(limit.value) ? 0 : std::round(limit.value);
    out.Key(kIdleLimit).BeginDict();
    out.Key(kIdleLimit)
        .Int(static_cast<std::int64_t>(std::clamp(
            minutes, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max()))));
    out.Key(kIdleMode).Int(LimitMode(limit));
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

void WriteSpeedLimit(std::string_view key, const Box::Limit& limit, BencodeWriter& out) {
    out.Key(key).BeginDict();
    out.Key(kSpeedBps).Int(SpeedBytesPerSecond(limit.value));
    out.Key(kUseGlobalSpeedLimit).Int(limit.mode == Box::LimitMode::Disabled ? 0 : 1);
    out.Key(kUseSpeedLimit).Int(limit.mode == Box::LimitMode::Enabled ? 1 : 0);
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
    out.Key(kFiles).BeginList();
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
    out.Key(kDoNotDownload).BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(file.doNotDownload ? 1 : 0);
    }
    out.End();
}

void WriteFilePriorities(const Box& box, BencodeWriter& out) {
    out.Key(kPriority).BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(FromBoxPriority(file.priority, -1, 1));
    }
    out.End();
}

void WriteLabels(const Box& box, BencodeWriter& out) {
    if (box.labels.empty()) {
        return;
    }
    out.Key(kLabels).BeginList();
    for (const std::string& label : box.labels) {
        out.Bytes(label);
    }
    out.End();
}

template <typename Value>
void WriteKnownInt(std::string_view key, const std::optional<Value>& value, BencodeWriter& out) {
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
    const std::uint32_t bitsPerBlock = box.blockSize / kBlockSize;
    const bool someDone = !box.completionUnknown && done != 0 && bitsPerBlock != 0 &&
                          (done != box.blocks.size() || !CoversPayload(box));
    if (someDone && box.blocks.size() <= std::numeric_limits<std::uint64_t>::max() / bitsPerBlock) {
        size += static_cast<std::size_t>(BitCount(box, bitsPerBlock) / 8 + 1);
    }
    return size;
}

void WriteMaxPeers(const Box& box, BencodeWriter& out) {
    if (box.maxConnections && *box.maxConnections > 0) {
        out.Key(kMaxPeers).Int(std::min(*box.maxConnections, kPeerLimit));
    }
}

}  // namespace

// Keys in ascending byte order, as the writer requires.
std::string BuildResumeRecord(const Box& box) {
    const bool hasMetadata = !box.metainfo.empty();
    if (hasMetadata && box.blockSize % kBlockSize != 0) {
        throw Exception("Block size is not multiple of 16K");
    }
    BencodeWriter out;
    out.Reserve(EstimatedSize(box));
    out.BeginDict();
    WriteKnownInt(kActivityDate, box.lastActivityTime, out);
    out.Key(kAddedDate).Int(box.addedTime);
    out.Key(kCorrupt).Int(ByteCount(box.corruptedBytes));
    out.Key(kDestination).Bytes(box.savePath);
    if (hasMetadata) {
        WriteFileFlags(box, out);
    }
    out.Key(kDoneDate).Int(box.completedTime);
    out.Key(kDownloaded).Int(ByteCount(box.downloadedBytes));
    WriteKnownInt(kDownloadingSeconds, box.downloadingSeconds, out);
    if (hasMetadata) {
        WriteRenamedFiles(box, out);
    }
    WriteIdleLimit(box.idleSeedingLimit, out);
    WriteLabels(box, out);
    WriteMaxPeers(box, out);
    if (!box.name.empty()) {
        out.Key(kName).Bytes(box.name);
    }
    out.Key(kPaused).Int(box.isPaused ? 1 : 0);
    if (hasMetadata) {
        WriteFilePriorities(box, out);
        WriteProgress(box, out);
    }
    WriteRatioLimit(box.ratioLimit, out);
    WriteKnownInt(kSeedingSeconds, box.seedingSeconds, out);
    WriteKnownInt(kSequentialDownload, box.sequentialDownload, out);
    WriteSpeedLimit(kSpeedLimitDown, box.downloadSpeedLimit, out);
    WriteSpeedLimit(kSpeedLimitUp, box.uploadSpeedLimit, out);
    out.Key(kUploaded).Int(ByteCount(box.uploadedBytes));
    return out.End().Finish();
}
