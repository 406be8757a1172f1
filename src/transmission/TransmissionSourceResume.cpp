#include "transmission/TransmissionSourceResume.h"

#include <algorithm>
#include <boost/endian/conversion.hpp>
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
#include "model/Payload.h"
#include "model/RenamedPath.h"
#include "model/TimeRange.h"
#include "transmission/ResumeFormat.h"

using namespace transmission;

namespace {

const Value* Find(const Value* dict, std::string_view key) {
    return dict != nullptr ? dict->Find(key) : nullptr;
}

std::optional<std::int64_t> Int(const Value* value) {
    if (value == nullptr || !value->IsInt()) {
        return std::nullopt;
    }
    return value->AsInt();
}

std::optional<std::uint64_t> Count(const Value* value) {
    const std::optional<std::int64_t> number = Int(value);
    if (!number || *number < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*number);
}

// A date of the resume file: an integer, in range (see model/TimeRange.h), or the torrent is
// skipped.
std::optional<std::int64_t> Time(const Value& resume, std::string_view key, const Box& box) {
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
    return text && text.peek() == std::char_traits<char>::eof() ? real : 0.0;
}

// "ratio-limit" and "idle-limit": a dictionary holding the value (read by readValue) under the
// dictionary's own key and a mode, 0 following the session, 1 the torrent's own value, 2 none.
template <typename ReadValue>
Box::Limit ReadModedLimit(const Value& resume, std::string_view key, std::string_view modeKey,
                          ReadValue readValue) {
    Box::Limit limit;
    const Value* dict = resume.Find(key);
    if (dict == nullptr || !dict->IsDict()) {
        return limit;
    }
    limit.value = readValue(dict->Find(key));
    const std::optional<std::int64_t> mode = Int(dict->Find(modeKey));
    if (mode == kRatioModeOwn) {
        limit.mode = Box::LimitMode::Enabled;
    } else if (mode == kRatioModeNone) {
        limit.mode = Box::LimitMode::Disabled;
    }
    return limit;
}

// Whole minutes, as the daemons keep them; anything else reads as 0.
double Minutes(const Value* value) {
    return static_cast<double>(Count(value).value_or(0));
}

// "speed-Bps" in bytes per second, or the older "speed" in KiB/s; "use-speed-limit" turns the
// torrent's own limit on. Without it, the torrent follows the session's limits unless
// honoursSession is false.
Box::Limit ReadSpeedLimit(const Value* dict, bool honoursSession) {
    Box::Limit limit;
    if (dict != nullptr && dict->IsDict()) {
        if (const std::optional<std::uint64_t> bytes = Count(dict->Find(kSpeedBps))) {
            limit.value = static_cast<double>(*bytes);
        } else if (const std::optional<std::uint64_t> kib = Count(dict->Find(kSpeedKiB))) {
            limit.value = static_cast<double>(*kib) * 1024.0;
        }
        if (Flag(dict->Find(kUseSpeedLimit)).value_or(false)) {
            limit.mode = Box::LimitMode::Enabled;
            return limit;
        }
    }
    limit.mode = honoursSession ? Box::LimitMode::UseGlobal : Box::LimitMode::Disabled;
    return limit;
}

// One flag for both directions; the download dictionary's wins, as the daemons read it.
bool HonoursSessionLimits(const Value& resume) {
    for (const std::string_view key : {kSpeedLimitDown, kSpeedLimitUp}) {
        if (const std::optional<bool> flag = Flag(Find(resume.Find(key), kUseGlobalSpeedLimit))) {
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
// piece, 0 for an unchecked piece. The file's time is the earliest of its pieces'; a piece whose
// time does not fit in 64 bits counts as unchecked.
std::int64_t CheckedTime(const Value& entry) {
    if (entry.IsInt()) {
        return entry.AsInt();
    }
    if (!entry.IsList() || entry.Size() < 2 || !entry[0].IsInt()) {
        return 0;
    }
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 1; i < entry.Size(); ++i) {
        const std::int64_t offset = entry[i].IsInt() ? entry[i].AsInt() : 0;
        std::int64_t time = 0;
        if (offset == 0 || __builtin_add_overflow(entry[0].AsInt(), offset, &time)) {
            return 0;
        }
        earliest = std::min(earliest, time);
        if (earliest == 0) {
            break;
        }
    }
    return earliest;
}

void ReadFiles(const Value& resume, Box& box) {
    const std::size_t count = box.files.size();
    const Value* dnd = PerFileList(resume, kDoNotDownload, count);
    const Value* priority = PerFileList(resume, kPriority, count);
    const Value* progress = resume.Find(kProgress);
    const Value* checked = progress != nullptr && progress->IsDict()
                               ? PerFileList(*progress, kTimeChecked, count)
                               : nullptr;
    const Value* names = resume.Find(kFiles);
    const std::size_t named = names != nullptr && names->IsList() ? names->Size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        Box::FileInfo& file = box.files[i];
        if (dnd != nullptr) {
            file.doNotDownload = Flag(&(*dnd)[i]).value_or(false);
        }
        if (priority != nullptr && (*priority)[i].IsInt()) {
            const std::int64_t value = (*priority)[i].AsInt();
            file.priority = ToBoxPriority(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -1, 1)), -1, 1);
        }
        if (checked != nullptr) {
            file.lastCheckedTime = CheckedTime((*checked)[i]);
        }
        if (i < named && (*names)[i].IsBytes() && !(*names)[i].AsBytes().empty() &&
            (*names)[i].AsBytes() != file.path) {
            const std::string path((*names)[i].AsBytes());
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

// The 64 bits of bits from byte on, the first the most significant; bytes past the end read as
// zero bits.
std::uint64_t WordAt(std::string_view bits, std::size_t byte) {
    const auto* data = reinterpret_cast<const unsigned char*>(bits.data()) + byte;
    if (bits.size() - byte >= 8) {
        return boost::endian::load_big_u64(data);
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        word = word << 8 | (byte + i < bits.size() ? data[i] : 0u);
    }
    return word;
}

// The first bit from `from` on (up to count) that is not `bit`, or count: a word at a time.
std::uint64_t RunEnd(std::string_view bits, std::uint64_t from, std::uint64_t count, bool bit) {
    const std::uint64_t flip = bit ? ~std::uint64_t{0} : 0;
    std::uint64_t at = from;
    while (at < count) {
        const unsigned skip = static_cast<unsigned>(at % 8);
        const std::uint64_t differs = (WordAt(bits, static_cast<std::size_t>(at / 8)) ^ flip)
                                      << skip;
        if (differs != 0) {
            return std::min(count, at + static_cast<std::uint64_t>(__builtin_clzll(differs)));
        }
        at += 64 - skip;
    }
    return count;
}

// The first count bits of bits (most significant bit first), one Append per run of equal bits.
void AppendBits(std::string_view bits, std::uint64_t count, Box::BlockList& blocks) {
    for (std::uint64_t at = 0; at < count;) {
        const bool bit = ((static_cast<unsigned char>(bits[at / 8]) >> (7 - at % 8)) & 1) != 0;
        const std::uint64_t end = RunEnd(bits, at, count, bit);
        blocks.Append({bit, 0}, end - at);
        at = end;
    }
}

Box::BlockList BitFieldBlocks(std::string_view bits, std::uint64_t blockCount) {
    Box::BlockList blocks;
    const std::uint64_t needed = (blockCount + 7) / 8;
    if (bits.size() >= needed) {
        AppendBits(bits, blockCount, blocks);
        return blocks;
    }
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

}  // namespace

Box::BlockList ReadProgress(const Value* progress, std::uint64_t blockCount) {
    if (progress == nullptr || !progress->IsDict()) {
        return Uniform(false, blockCount);
    }
    if (const Value* blocks = progress->Find(kBlocks)) {
        if (!blocks->IsBytes() || blocks->AsBytes() == kNone || blocks->AsBytes().empty()) {
            return Uniform(false, blockCount);
        }
        if (blocks->AsBytes() == kAll) {
            return Uniform(true, blockCount);
        }
        return BitFieldBlocks(blocks->AsBytes(), blockCount);
    }
    const Value* have = progress->Find(kHave);
    if (have != nullptr && have->IsBytes() && have->AsBytes() == kAll) {
        return Uniform(true, blockCount);
    }
    const Value* bitfield = progress->Find(kBitfield);
    if (bitfield != nullptr && bitfield->IsBytes()) {
        return BitFieldBlocks(bitfield->AsBytes(), blockCount);
    }
    return Uniform(false, blockCount);
}

std::vector<bool> CompleteFiles(const Box& box) {
    std::vector<bool> complete(box.files.size(), true);
    const std::vector<Box::BlockList::Run>& runs = box.blocks.Runs();
    std::size_t run = 0;
    std::uint64_t runStart = 0;  // index of the first block of runs[run]
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        const std::uint64_t length = box.files[i].length;
        if (length == 0) {
            continue;
        }
        const std::uint64_t first = offset / box.blockSize;
        const std::uint64_t last = (offset + length - 1) / box.blockSize;
        offset += length;
        while (run < runs.size() && runStart + runs[run].count <= first) {
            runStart += runs[run].count;
            ++run;
        }
        bool done = last < box.blocks.size();
        for (std::size_t r = run, start = runStart; done && r < runs.size() && start <= last;
             start += runs[r].count, ++r) {
            done = runs[r].info.isDone;
        }
        complete[i] = done;
    }
    return complete;
}

void ApplyResume(const Value& resume, const std::string& downloadDir, Box& box) {
    const Value* destination = resume.Find(kDestination);
    box.savePath = destination != nullptr && destination->IsBytes()
                       ? std::string(destination->AsBytes())
                       : downloadDir;
    const Value* name = resume.Find(kName);
    if (name != nullptr && name->IsBytes() && !name->AsBytes().empty()) {
        box.name = std::string(name->AsBytes());
    }
    box.addedTime = Time(resume, kAddedDate, box).value_or(0);
    box.completedTime = Time(resume, kDoneDate, box).value_or(0);
    box.lastActivityTime = Time(resume, kActivityDate, box);
    box.downloadedBytes = Count(resume.Find(kDownloaded)).value_or(0);
    box.uploadedBytes = Count(resume.Find(kUploaded)).value_or(0);
    box.corruptedBytes = Count(resume.Find(kCorrupt)).value_or(0);
    box.isPaused = Flag(resume.Find(kPaused)).value_or(false);
    box.ratioLimit = ReadModedLimit(resume, kRatioLimit, kRatioMode, Real);
    box.idleSeedingLimit = ReadModedLimit(resume, kIdleLimit, kIdleMode, Minutes);
    const bool honoursSession = HonoursSessionLimits(resume);
    box.downloadSpeedLimit = ReadSpeedLimit(resume.Find(kSpeedLimitDown), honoursSession);
    box.uploadSpeedLimit = ReadSpeedLimit(resume.Find(kSpeedLimitUp), honoursSession);
    box.labels = ReadLabels(resume.Find(kLabels));
    if (const std::optional<std::int64_t> peers = Int(resume.Find(kMaxPeers))) {
        if (*peers >= 0 && *peers <= std::numeric_limits<std::int32_t>::max()) {
            box.maxConnections = static_cast<std::int32_t>(*peers);
        }
    }
    box.seedingSeconds = Int(resume.Find(kSeedingSeconds));
    box.downloadingSeconds = Int(resume.Find(kDownloadingSeconds));
    if (box.seedingSeconds || box.downloadingSeconds) {
        box.activeSeconds = box.seedingSeconds.value_or(0) + box.downloadingSeconds.value_or(0);
    }
    box.sequentialDownload = Flag(resume.Find(kSequentialDownload));
    ReadFiles(resume, box);

    box.blockSize = kBlockSize;
    const std::uint64_t blockCount = BlocksCovering(PayloadBytes(box.files), box.blockSize);
    if (blockCount > kMaxBlocks) {
        throw TorrentError(box.infoHash, box.name,
                           std::to_string(blockCount) + " blocks, more than the " +
                               std::to_string(kMaxBlocks) + " supported");
    }
    box.blocks = ReadProgress(resume.Find(kProgress), blockCount);
}
