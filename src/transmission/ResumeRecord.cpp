#include "transmission/ResumeRecord.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/Exception.h"
#include "common/Printable.h"
#include "model/BoxPriority.h"
#include "transmission/RenamedPath.h"

namespace {

constexpr std::uint32_t kTransmissionBlockSize = 16384;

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

Json::Value Progress(const Box& box) {
    if (box.blockSize % kTransmissionBlockSize != 0) {
        throw Exception("Block size is not multiple of 16K");
    }
    const std::uint64_t doneCount = DoneCount(box.blocks);
    Json::Value progress(Json::objectValue);
    if (box.completionUnknown) {
        // Transmission 3.00 verifies no torrent on account of its resume data: "none" is the
        // nearest to unknown, data on disk is found again by a verify the user asks for.
        progress["blocks"] = "none";
    } else if (doneCount == box.blocks.size()) {
        progress["blocks"] = "all";
        progress["have"] = "all";
    } else if (doneCount == 0) {
        progress["blocks"] = "none";
    } else {
        const std::string bits = BlockBitField(box.blocks, box.blockSize / kTransmissionBlockSize);
        // A block size of 0 gives no bits; Transmission 3.00 crashes on an empty bit field.
        progress["blocks"] = bits.empty() ? Json::Value("none") : Json::Value(bits);
    }
    Json::Value& timeChecked = progress["time-checked"] = Json::Value(Json::arrayValue);
    for (const Box::FileInfo& file : box.files) {
        timeChecked.append(Json::Int64(file.lastCheckedTime));
    }
    return progress;
}

// "%.06f" as printf writes it in the "C" locale. std::to_chars needs no locale: formatting
// through a locale's facets fills libstdc++'s ctype<char> caches, a data race between workers.
std::string RatioText(double ratio) {
    char text[400];  // the longest fixed-point double, DBL_MAX, has 309 digits before the point
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, ratio, std::chars_format::fixed, 6);
    return std::string(text, end.ptr);
}

Json::Value RatioLimit(const Box::Limit& limit) {
    Json::Value ratio(Json::objectValue);
    ratio["ratio-mode"] = limit.mode == Box::LimitMode::UseGlobal ? 0
                          : limit.mode == Box::LimitMode::Enabled ? 1
                                                                  : 2;
    ratio["ratio-limit"] = RatioText(limit.value);
    return ratio;
}

// Truncated toward zero; values beyond the signed 32-bit range are clamped to it, NaN gives 0.
std::int32_t SpeedBytesPerSecond(double value) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= lowest) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= highest) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

Json::Value SpeedLimit(const Box::Limit& limit) {
    Json::Value speed(Json::objectValue);
    speed["speed-Bps"] = SpeedBytesPerSecond(limit.value);
    speed["use-global-speed-limit"] = limit.mode == Box::LimitMode::Disabled ? 0 : 1;
    speed["use-speed-limit"] = limit.mode == Box::LimitMode::Enabled ? 1 : 0;
    return speed;
}

bool HasRenamedFile(const Box& box) {
    for (const Box::FileInfo& file : box.files) {
        if (!file.path.empty()) {
            return true;
        }
    }
    return false;
}

void AddFileLists(const Box& box, Json::Value& record) {
    Json::Value& dnd = record["dnd"] = Json::Value(Json::arrayValue);
    Json::Value& priority = record["priority"] = Json::Value(Json::arrayValue);
    for (const Box::FileInfo& file : box.files) {
        dnd.append(file.doNotDownload ? 1 : 0);
        priority.append(FromBoxPriority(file.priority, -1, 1));
    }
    if (HasRenamedFile(box)) {
        Json::Value& names = record["files"] = Json::Value(Json::arrayValue);
        for (const Box::FileInfo& file : box.files) {
            if (!file.path.empty() && !StaysInsideDownloadDir(file.path)) {
                throw Exception("Torrent " + box.infoHash +
                                ": renamed file path leaves the download directory: \"" +
                                Printable(file.path) + "\"");
            }
            names.append(file.path);
        }
    }
}

}  // namespace

Json::Value BuildResumeRecord(const Box& box) {
    Json::Value record(Json::objectValue);
    record["progress"] = Progress(box);
    record["name"] = box.name;
    record["added-date"] = Json::Int64(box.addedTime);
    record["corrupt"] = Json::UInt64(box.corruptedBytes);
    record["destination"] = box.savePath;
    record["done-date"] = Json::Int64(box.completedTime);
    record["downloaded"] = Json::UInt64(box.downloadedBytes);
    record["paused"] = box.isPaused ? 1 : 0;
    record["ratio-limit"] = RatioLimit(box.ratioLimit);
    record["speed-limit-down"] = SpeedLimit(box.downloadSpeedLimit);
    record["speed-limit-up"] = SpeedLimit(box.uploadSpeedLimit);
    record["uploaded"] = Json::UInt64(box.uploadedBytes);
    AddFileLists(box, record);
    return record;
}
