/*
 * Turns a decoded resume dictionary into the state of one Box. ApplyResume is the entry point: it
 * needs box.files with their lengths and torrent paths, and box.infoHash, already filled in, and
 * it sets the general fields, then the per-file ones, then the block list. Values that are missing
 * or of the wrong type mostly fall back to a default, while an out-of-range date, a renamed path
 * leaving the download directory or too many blocks throws TorrentError. CompleteFiles works
 * afterwards, from the block size, block list and file lengths left in the box.
 */
#include "transmission/ResumeReader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/Printable.h"
#include "common/TorrentError.h"
#include "model/BoxPriority.h"
#include "model/RenamedPath.h"
#include "model/TimeRange.h"

namespace {

// Most blocks one torrent may have: 16 TiB of payload. A target's bit field takes a bit per
// block; a few bytes of metainfo can claim any size, and this bounds the cost.
const std::uint64_t kMaxBlocks = std::uint64_t{1} << 30;

// Passes null through, so that a lookup in a nested dictionary that may be absent needs no check
// of its own.
const Value* Find(const Value* dict, std::string_view key) {
    return dict != nullptr ? dict->Find(key) : nullptr;
}

std::optional<std::int64_t> Int(const Value* value) {
    if (value == nullptr || !value->IsInt()) {
        return std::nullopt;
    }
    return value->AsInt();
}

// A negative number counts as absent, so callers fall back to their default instead of casting it
// to a huge unsigned value.
std::optional<std::uint64_t> Count(const Value* value) {
    const std::optional<std::int64_t> number = Int(value);
    if (!number || *number < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*number);
}

// A date of the resume file: an integer, in range (see model/TimeRange.h), or the torrent is
// skipped.
std::optional<std::int64_t> Time(const Value& resume, const char* key, const Box& box) {
    // A missing or non-integer date gives an empty result; only an integer outside the range
    // throws.
    const std::optional<std::int64_t> time = Int(resume.Find(key));
    if (time && !IsTimeInRange(*time)) {
        throw TorrentError(box.infoHash, box.name,
                           "resume file: \"" + std::string(key) + "\" is " + std::to_string(*time) +
                               ", not a time");
    }
    return time;
}

// Transmission's booleans: 0 or 1, or the text "true" or "false".
std::optional<bool> Flag(const Value* value) {
    // Text is decided here and does not fall through to the integer test: the text "1" gives no
    // value, the integer 1 gives true.
    if (value != nullptr && value->IsBytes()) {
        if (value->AsBytes() == "true") {
            return true;
        }
        if (value->AsBytes() == "false") {
            return false;
        }
        return std::nullopt;
    }
    const std::optional<std::int64_t> number = Int(value);
    if (!number || (*number != 0 && *number != 1)) {
        return std::nullopt;
    }
    return *number == 1;
}

// A real written as "%f" text in the C locale, or an integer; text that is not wholly a number
// reads as 0, as Transmission reads "2,5".
double Real(const Value* value) {
    if (value == nullptr) {
        return 0.0;
    }
    if (value->IsInt()) {
        return static_cast<double>(value->AsInt());
    }
    if (value->IsDouble()) {
        return value->AsDouble();
    }
    if (!value->IsBytes()) {
        return 0.0;
    }
    std::istringstream text{std::string(value->AsBytes())};
    text.imbue(std::locale::classic());
    double real = 0.0;
    text >> real;
    // The stream is tested before peek, because reading a number up to the end sets eofbit and a
    // peek after that sets failbit too. For "2,5" the extraction stops at the comma, peek finds
    // it, and the result is 0.
    return text && text.peek() == std::char_traits<char>::eof() ? real : 0.0;
}

// "ratio-mode" 0 follows the session, 1 is the torrent's own "ratio-limit", 2 is none.
Box::Limit ReadRatioLimit(const Value* dict) {
    Box::Limit limit;
    if (dict == nullptr || !dict->IsDict()) {
        return limit;
    }
    // The ratio is kept whatever the mode, so a limit that is switched off still carries its
    // number.
    limit.value = Real(dict->Find("ratio-limit"));
    const std::optional<std::int64_t> mode = Int(dict->Find("ratio-mode"));
    // An empty mode equals neither 1 nor 2, so a missing or unknown "ratio-mode" leaves the
    // default mode of Box::Limit, just as 0 does.
    if (mode == 1) {
        limit.mode = Box::LimitMode::Enabled;
    } else if (mode == 2) {
        limit.mode = Box::LimitMode::Disabled;
    }
    return limit;
}

// "speed-Bps" in bytes per second, or the older "speed" in KiB/s; "use-speed-limit" turns the
// torrent's own limit on. Without it, the torrent follows the session's limits unless
// honoursSession is false.
Box::Limit ReadSpeedLimit(const Value* dict, bool honoursSession) {
    Box::Limit limit;
    if (dict != nullptr && dict->IsDict()) {
        // A negative or non-integer "speed-Bps" counts as absent and lets "speed" be tried: a
        // "speed" of 100 becomes 102400 bytes per second.
        if (const std::optional<std::uint64_t> bytes = Count(dict->Find("speed-Bps"))) {
            limit.value = static_cast<double>(*bytes);
        } else if (const std::optional<std::uint64_t> kib = Count(dict->Find("speed"))) {
            limit.value = static_cast<double>(*kib) * 1024.0;
        }
        // The torrent's own limit takes precedence over honoursSession, which only matters once
        // this flag is off, missing or unreadable.
        if (Flag(dict->Find("use-speed-limit")).value_or(false)) {
            limit.mode = Box::LimitMode::Enabled;
            return limit;
        }
    }
    limit.mode = honoursSession ? Box::LimitMode::UseGlobal : Box::LimitMode::Disabled;
    return limit;
}

// One flag for both directions; the download dictionary's wins, as the daemons read it.
bool HonoursSessionLimits(const Value& resume) {
    for (const char* key : {"speed-limit-down", "speed-limit-up"}) {
        // A flag that is missing or unreadable in the download dictionary lets the upload
        // dictionary decide; with neither, the session's limits apply.
        if (const std::optional<bool> flag =
                Flag(Find(resume.Find(key), "use-global-speed-limit"))) {
            return *flag;
        }
    }
    return true;
}

// A list with exactly one entry per file, or null: the daemons ignore a list of another length.
const Value* PerFileList(const Value& resume, std::string_view key, std::size_t fileCount) {
    const Value* list = resume.Find(key);
    return list != nullptr && list->IsList() && list->Size() == fileCount ? list : nullptr;
}

// A file's "time-checked" entry: a time, or (3.00) a list of a base time and one offset per
// piece, 0 for an unchecked piece. The file's time is the earliest of its pieces'.
std::int64_t CheckedTime(const Value& entry) {
    if (entry.IsInt()) {
        return entry.AsInt();
    }
    if (!entry.IsList() || entry.Size() == 0 || !entry[0].IsInt()) {
        return 0;
    }
    // Starts at the highest value so that the first piece's time replaces it. A list of 1000, 5, 3
    // gives min(1005, 1003) = 1003, while 1000, 5, 0 gives 0, since one unchecked piece makes the
    // whole file unchecked.
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 1; i < entry.Size(); ++i) {
        const std::int64_t offset = entry[i].IsInt() ? entry[i].AsInt() : 0;
        earliest = offset == 0 ? 0 : std::min(earliest, entry[0].AsInt() + offset);
        if (earliest == 0) {
            break;
        }
    }
    // A list holding only the base time has no piece to take a time from; without this case the
    // starting maximum would be returned.
    return entry.Size() == 1 ? 0 : earliest;
}

// On entry each file.path holds the path from the torrent; on return it is empty unless the file
// was renamed, in which case it holds the new path. The "dnd", "priority" and "time-checked" lists
// must match the file count, and without a matching list the field keeps its value.
void ReadFiles(const Value& resume, Box& box) {
    const std::size_t count = box.files.size();
    const Value* dnd = PerFileList(resume, "dnd", count);
    const Value* priority = PerFileList(resume, "priority", count);
    const Value* progress = resume.Find("progress");
    const Value* checked = progress != nullptr && progress->IsDict()
                               ? PerFileList(*progress, "time-checked", count)
                               : nullptr;
    const Value* names = resume.Find("files");
    // Unlike the other lists, "files" may have any length: files past its end count as not
    // renamed.
    const std::size_t named = names != nullptr && names->IsList() ? names->Size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        Box::FileInfo& file = box.files[i];
        if (dnd != nullptr) {
            file.doNotDownload = Flag(&(*dnd)[i]).value_or(false);
        }
        if (priority != nullptr && (*priority)[i].IsInt()) {
            const std::int64_t value = (*priority)[i].AsInt();
            // Clamping happens in 64 bits, before the narrowing cast: 4294967296 becomes 1, where
            // narrowing it first would give 0.
            file.priority = ToBoxPriority(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -1, 1)), -1, 1);
        }
        if (checked != nullptr) {
            file.lastCheckedTime = CheckedTime((*checked)[i]);
        }
        if (i < named && (*names)[i].IsBytes() && !(*names)[i].AsBytes().empty() &&
            (*names)[i].AsBytes() != file.path) {
            const std::string path((*names)[i].AsBytes());
            // The name comes from the resume file, so it is checked before it is stored as a path
            // that later gets joined to the save directory.
            if (!StaysInsideDownloadDir(path)) {
                throw TorrentError(
                    box.infoHash, box.name,
                    "renamed file leaves the download directory: \"" + Printable(path) + "\"");
            }
            file.path = path;
        } else {
            file.path.clear();
        }
    }
}

// Non-empty strings in order, each once (Transmission 4.x drops repeats, both drop "").
std::vector<std::string> ReadLabels(const Value* list) {
    std::vector<std::string> labels;
    if (list == nullptr || !list->IsList()) {
        return labels;
    }
    std::set<std::string_view> seen;
    for (const Value& label : *list) {
        if (label.IsBytes() && !label.AsBytes().empty() && seen.insert(label.AsBytes()).second) {
            labels.emplace_back(label.AsBytes());
        }
    }
    return labels;
}

// Reads count bits, most significant first, and does no bounds check: bits must hold at least
// (count + 7) / 8 bytes. Block 10, for example, is byte 1 shifted right by 5.
void AppendBits(std::string_view bits, std::uint64_t count, Box::BlockList& blocks) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bits[i / 8]);
        blocks.push_back({((byte >> (7 - i % 8)) & 1) != 0, 0});
    }
}

Box::BlockList BitFieldBlocks(std::string_view bits, std::uint64_t blockCount) {
    Box::BlockList blocks;
    // Rounded up to whole bytes: 100 blocks need 13. Bytes beyond that, and spare bits in the last
    // one, are ignored.
    const std::uint64_t needed = (blockCount + 7) / 8;
    if (bits.size() >= needed) {
        AppendBits(bits, blockCount, blocks);
        return blocks;
    }
    // A field that is too short loses its last byte too, and the remaining blocks count as not
    // done: 3 bytes for 100 blocks keep 16 bits and add 84 missing blocks. The empty case is
    // separate because size() - 1 would wrap around. As bits.size() is below needed here, kept
    // stays below blockCount and the subtraction cannot wrap.
    const std::uint64_t kept = bits.empty() ? 0 : (bits.size() - 1) * 8;
    AppendBits(bits, kept, blocks);
    blocks.Append({false, 0}, blockCount - kept);
    return blocks;
}

Box::BlockList Uniform(bool done, std::uint64_t blockCount) {
    Box::BlockList blocks;
    blocks.Append({done, 0}, blockCount);
    return blocks;
}

std::uint64_t PayloadBytes(const Box& box) {
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : box.files) {
        total += file.length;
    }
    return total;
}

}  // namespace

// Looks at "blocks" first, then "have", then "bitfield". Once "blocks" exists it decides alone: if
// it is not a string, nothing is done, and the other two keys are not consulted.
Box::BlockList ReadProgress(const Value* progress, std::uint64_t blockCount) {
    if (progress == nullptr || !progress->IsDict()) {
        return Uniform(false, blockCount);
    }
    if (const Value* blocks = progress->Find("blocks")) {
        if (!blocks->IsBytes() || blocks->AsBytes() == "none" || blocks->AsBytes().empty()) {
            return Uniform(false, blockCount);
        }
        if (blocks->AsBytes() == "all") {
            return Uniform(true, blockCount);
        }
        return BitFieldBlocks(blocks->AsBytes(), blockCount);
    }
    const Value* have = progress->Find("have");
    if (have != nullptr && have->IsBytes() && have->AsBytes() == "all") {
        return Uniform(true, blockCount);
    }
    const Value* bitfield = progress->Find("bitfield");
    if (bitfield != nullptr && bitfield->IsBytes()) {
        return BitFieldBlocks(bitfield->AsBytes(), blockCount);
    }
    return Uniform(false, blockCount);
}

// A file is complete when every block it touches is done, including blocks shared with its
// neighbours. Files lie end to end in the payload, so their first blocks never go backwards and
// one forward pass over the runs serves them all. box.blockSize must not be 0 if a file has
// content.
std::vector<bool> CompleteFiles(const Box& box) {
    std::vector<bool> complete(box.files.size(), true);
    const std::vector<Box::BlockList::Run>& runs = box.blocks.Runs();
    std::size_t run = 0;
    std::uint64_t runStart = 0;  // index of the first block of runs[run]
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        const std::uint64_t length = box.files[i].length;
        // An empty file touches no block and stays complete; the formula for last would point at
        // the byte before it.
        if (length == 0) {
            continue;
        }
        const std::uint64_t first = offset / box.blockSize;
        // The last block is inclusive. With 16384-byte blocks, two files of 10000 bytes cover
        // blocks 0 to 0 and 0 to 1, so both depend on block 0.
        const std::uint64_t last = (offset + length - 1) / box.blockSize;
        offset += length;
        // Drops only runs that end before this file's first block. The run containing it stays
        // current, as the next file may begin in the same run.
        while (run < runs.size() && runStart + runs[run].count <= first) {
            runStart += runs[run].count;
            ++run;
        }
        // A block list that ends before the file does makes the file incomplete.
        bool done = last < box.blocks.size();
        // Walks on with its own r and start, leaving run and runStart at the file's first block
        // for the next file.
        for (std::size_t r = run, start = runStart; done && r < runs.size() && start <= last;
             start += runs[r].count, ++r) {
            done = runs[r].info.isDone;
        }
        complete[i] = done;
    }
    return complete;
}

// Fills the box in place, so a throw leaves it partly updated.
void ApplyResume(const Value& resume, const std::string& downloadDir, Box& box) {
    const Value* destination = resume.Find("destination");
    // downloadDir stands in only when "destination" is missing or not a string; an empty
    // "destination" is kept as an empty savePath.
    box.savePath = destination != nullptr && destination->IsBytes()
                       ? std::string(destination->AsBytes())
                       : downloadDir;
    const Value* name = resume.Find("name");
    if (name != nullptr && name->IsBytes() && !name->AsBytes().empty()) {
        // Set before the dates are read, so errors thrown from here on carry the resume file's
        // name for the torrent.
        box.name = std::string(name->AsBytes());
    }
    box.addedTime = Time(resume, "added-date", box).value_or(0);
    box.completedTime = Time(resume, "done-date", box).value_or(0);
    box.lastActivityTime = Time(resume, "activity-date", box);
    box.downloadedBytes = Count(resume.Find("downloaded")).value_or(0);
    box.uploadedBytes = Count(resume.Find("uploaded")).value_or(0);
    box.corruptedBytes = Count(resume.Find("corrupt")).value_or(0);
    box.isPaused = Flag(resume.Find("paused")).value_or(false);
    box.ratioLimit = ReadRatioLimit(resume.Find("ratio-limit"));
    const bool honoursSession = HonoursSessionLimits(resume);
    box.downloadSpeedLimit = ReadSpeedLimit(resume.Find("speed-limit-down"), honoursSession);
    box.uploadSpeedLimit = ReadSpeedLimit(resume.Find("speed-limit-up"), honoursSession);
    box.labels = ReadLabels(resume.Find("labels"));
    if (const std::optional<std::int64_t> peers = Int(resume.Find("max-peers"))) {
        // A peer limit that does not fit 32 bits, or is negative, leaves maxConnections as it was.
        if (*peers >= 0 && *peers <= std::numeric_limits<std::int32_t>::max()) {
            box.maxConnections = static_cast<std::int32_t>(*peers);
        }
    }
    box.seedingSeconds = Int(resume.Find("seeding-time-seconds"));
    box.downloadingSeconds = Int(resume.Find("downloading-time-seconds"));
    // One known duration is enough, the other counting as 0; with neither, activeSeconds is left
    // alone.
    if (box.seedingSeconds || box.downloadingSeconds) {
        box.activeSeconds = box.seedingSeconds.value_or(0) + box.downloadingSeconds.value_or(0);
    }
    box.sequentialDownload = Flag(resume.Find("sequential_download"));
    ReadFiles(resume, box);

    box.blockSize = kTransmissionBlockSize;
    const std::uint64_t payload = PayloadBytes(box);
    // Rounds up without adding to payload first, which could overflow: 32768 bytes give 2 blocks,
    // 32769 give 3.
    const std::uint64_t blockCount = payload / box.blockSize + (payload % box.blockSize != 0);
    // Must come before ReadProgress, which may expand a bit field block by block.
    if (blockCount > kMaxBlocks) {
        throw TorrentError(box.infoHash, box.name,
                           std::to_string(blockCount) + " blocks, more than the " +
                               std::to_string(kMaxBlocks) + " supported");
    }
    box.blocks = ReadProgress(resume.Find("progress"), blockCount);
}
