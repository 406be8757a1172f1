/*
 * Turns a Box into one bencoded dictionary of resume data. Construction checks the Box, then works
 * out its piece flags and, from those, whether it is finished. Add collects the client's members,
 * each in a writer of its own; Encode closes these writers and lets MergedKeys slip their bytes
 * between the fixed keys, which must be asked for in ascending byte order. The Box is held by
 * reference and read again in Encode, so it must not change after the checks.
 */
#include "libtorrent/ResumeWriter.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/Hex.h"
#include "common/Printable.h"
#include "common/TorrentError.h"
#include "libtorrent/Pieces.h"
#include "libtorrent/ResumeFormat.h"
#include "model/Payload.h"
#include "model/RenamedPath.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

bool IsHex(const std::string& hash, std::size_t digits) {
    return hash.size() == digits && HexToBytes(hash);
}

// Where libtorrent must look for a file: where its data lies now (a source's ".part" name of
// an incomplete file), else its new name; "" when it is at its metainfo path.
const std::string& MappedPath(const Box::FileInfo& file) {
    return file.pathOnDisk.empty() ? file.path : file.pathOnDisk;
}

// The last file mapped, plus one; 0 when none is.
std::size_t MappedCount(const Box& box) {
    // The list is positional, so a gap before the last mapped file still counts: with files 0 and
    // 2 of five mapped the result is 3, and file 1 gets an "" entry.
    std::size_t count = 0;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        if (!MappedPath(box.files[i]).empty()) {
            count = i + 1;
        }
    }
    return count;
}

// Runs before anything is computed from the Box. Encode relies on it: it unwraps the decoded
// hashes without testing them again.
void CheckBox(const Box& box) {
    if (!IsHex(box.infoHash, 40)) {
        throw TorrentError(box.infoHash, box.name, "info-hash is not 40 hexadecimal digits");
    }
    if (!box.infoHashV2.empty() && !IsHex(box.infoHashV2, 64)) {
        throw TorrentError(box.infoHash, box.name, "v2 info-hash is not 64 hexadecimal digits");
    }
    if (!boost::filesystem::path(box.savePath).is_absolute()) {
        throw TorrentError(box.infoHash, box.name,
                           "save path is not absolute: \"" + Printable(box.savePath) + "\"");
    }
    if (!box.metainfo.empty() && box.pieceLength == 0) {
        throw TorrentError(box.infoHash, box.name, "the metainfo gives no piece length");
    }
    // The test for 0 guards the division: a Box without metadata may have no piece length and
    // still pass.
    if (box.pieceLength != 0 && PayloadBytes(box.files) / box.pieceLength >= kMaxPieces) {
        throw TorrentError(box.infoHash, box.name,
                           "more pieces than the " + std::to_string(kMaxPieces) + " supported");
    }
    for (const Box::FileInfo& file : box.files) {
        // Checks the very path that WriteMappedFiles would write; when pathOnDisk is set, path is
        // neither checked nor written.
        const std::string& path = MappedPath(file);
        if (!path.empty() && !StaysInsideDownloadDir(path)) {
            throw TorrentError(
                box.infoHash, box.name,
                "renamed file path leaves the save path: \"" + Printable(path) + "\"");
        }
    }
}

std::int64_t RateLimit(const Box::Limit& limit) {
    // Written as a negated comparison so that NaN counts as no limit too.
    if (limit.mode != Box::LimitMode::Enabled || !(limit.value > 0)) {
        return kUnlimitedRate;
    }
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // Capped before rounding, so that a huge value cannot overflow the conversion: 3e9 gives
    // 2147483647. The lower bound keeps a tiny limit a limit: 0.4 would round to 0 and becomes 1.
    return std::max<std::int64_t>(1, std::llround(std::min(limit.value, highest)));
}

// Time active while finished: what libtorrent counts seeding limits against, and qBittorrent
// shows as the seeding time.
std::optional<std::int64_t> FinishedSeconds(const Box& box) {
    // Active 500 and downloading 200 give 300. Were downloading the larger, the difference would
    // be negative, so the seeding time is used, which may itself be unknown.
    if (box.activeSeconds && box.downloadingSeconds &&
        *box.activeSeconds >= *box.downloadingSeconds) {
        return *box.activeSeconds - *box.downloadingSeconds;
    }
    return box.seedingSeconds;
}

// A BencodeWriter for one dictionary that puts the client's members, sorted by key, between the
// writer's own keys where bencoding's order wants them.
class MergedKeys {
public:
    MergedKeys(BencodeWriter& out, Members members) : out(out), members(std::move(members)) {
        // Pairs sort by key first, which puts equal keys side by side for adjacent_find.
        // std::string compares bytes as unsigned values, the order bencoding asks for.
        std::sort(this->members.begin(), this->members.end());
        const auto same = [](const auto& a, const auto& b) { return a.first == b.first; };
        const auto twice = std::adjacent_find(this->members.begin(), this->members.end(), same);
        if (twice != this->members.end()) {
            throw std::logic_error("resume data member \"" + twice->first + "\" given twice");
        }
    }

    // Call with ascending keys, and only once the previous value is whole, since members may be
    // written first. A member "qBt-category" goes out when "save_path" is asked for, just after
    // the value of "pieces".
    BencodeWriter& Key(std::string_view key) {
        WriteMembersBefore(key);
        // Smaller members are gone by now, so a clash can only be the next one. A key that is not
        // asked for cannot clash: a member "name" passes when the Box has metadata.
        if (next < members.size() && members[next].first == key) {
            throw std::logic_error("resume data member \"" + members[next].first +
                                   "\" is libtorrent's own");
        }
        return out.Key(key);
    }

    void OptionalInt(std::string_view key, const std::optional<std::int64_t>& value) {
        // Tests presence, not value: a known 0 is written, an unknown value leaves the key out.
        if (value) {
            Key(key).Int(*value);
        }
    }

    // The members after the writer's last key.
    void Finish() {
        // Must run before the dictionary is closed, or members sorting after the last fixed key
        // would be lost.
        for (; next < members.size(); ++next) {
            out.Key(members[next].first).Raw(members[next].second);
        }
    }

private:
    void WriteMembersBefore(std::string_view key) {
        // Strictly less, so that a member equal to key stays unwritten for Key to reject.
        for (; next < members.size() && members[next].first < key; ++next) {
            out.Key(members[next].first).Raw(members[next].second);
        }
    }

    BencodeWriter& out;
    Members members;
    // The first member not yet written; it only moves forward, so each is written once.
    std::size_t next = 0;
};

void WriteTrackers(BencodeWriter& out, const Box& box) {
    out.BeginList();
    for (const std::vector<std::string>& tier : box.trackers) {
        out.BeginList();
        for (const std::string& url : tier) {
            out.Bytes(url);
        }
        out.End();
    }
    out.End();
}

void WriteFilePriorities(BencodeWriter& out, const Box& box,
                         LibtorrentResumeWriter::FilePriorityScale filePriority) {
    out.BeginList();
    // One entry per file, unwanted ones included, because an entry belongs to a file by its
    // position alone.
    for (const Box::FileInfo& file : box.files) {
        out.Int(filePriority(file));
    }
    out.End();
}

void WriteMappedFiles(BencodeWriter& out, const Box& box, std::size_t count) {
    out.BeginList();
    for (std::size_t i = 0; i < count; ++i) {
        out.Bytes(MappedPath(box.files[i]));
    }
    out.End();
}

}  // namespace

LibtorrentResumeWriter::LibtorrentResumeWriter(const Box& box) : box(box) {
    // Must come first, as PieceFlags then works on a checked Box. IsFinished takes the flags and
    // needs the :: because the member function of that name hides the free one.
    CheckBox(box);
    pieces = PieceFlags(box);
    finished = ::IsFinished(box, pieces);
}

BencodeWriter& LibtorrentResumeWriter::Add(std::string key) {
    members.emplace_back(std::move(key), BencodeWriter());
    // Refers to an element of the vector, which the next Add may move to new memory.
    return members.back().second;
}

// Uses the members up: a second call would write the Box's own keys without them.
std::string LibtorrentResumeWriter::Encode(FilePriorityScale filePriority) {
    Members encoded;
    encoded.reserve(members.size());
    for (auto& [key, value] : members) {
        // Closes the member's writer, so an incomplete value throws here, before any output is
        // begun.
        encoded.emplace_back(std::move(key), value.Finish());
    }
    members.clear();
    const bool hasMetadata = !box.metainfo.empty();
    const std::size_t mapped = hasMetadata ? MappedCount(box) : 0;
    BencodeWriter out;
    out.BeginDict();
    MergedKeys keys(out, std::move(encoded));
    keys.OptionalInt("active_time", box.activeSeconds);
    keys.Key("added_time").Int(box.addedTime);
    keys.Key("auto_managed").Int(box.isPaused || box.isForced ? 0 : 1);
    keys.Key("completed_time").Int(box.completedTime);
    keys.Key("download_rate_limit").Int(RateLimit(box.downloadSpeedLimit));
    keys.Key("file-format").Bytes(kResumeFileFormat);
    keys.Key("file-version").Int(kResumeFileVersion);
    if (hasMetadata) {
        WriteFilePriorities(keys.Key("file_priority"), box, filePriority);
    }
    keys.OptionalInt("finished_time", FinishedSeconds(box));
    // Written as raw bytes, 20 for the 40 digits; the v2 hash below gives 32 for its 64.
    keys.Key("info-hash").Bytes(*HexToBytes(box.infoHash));
    if (!box.infoHashV2.empty()) {
        keys.Key("info-hash2").Bytes(*HexToBytes(box.infoHashV2));
    }
    if (mapped != 0) {
        WriteMappedFiles(keys.Key("mapped_files"), box, mapped);
    }
    if (box.maxConnections && *box.maxConnections > 0) {
        keys.Key("max_connections").Int(*box.maxConnections);
    }
    if (!hasMetadata) {
        keys.Key("name").Bytes(box.name);
    }
    keys.Key("paused").Int(box.isPaused ? 1 : 0);
    keys.Key("pieces").Bytes(pieces);
    keys.Key("save_path").Bytes(box.savePath);
    keys.OptionalInt("seeding_time", box.seedingSeconds);
    if (box.sequentialDownload) {
        keys.Key("sequential_download").Int(*box.sequentialDownload ? 1 : 0);
    }
    keys.Key("total_downloaded").Int(static_cast<std::int64_t>(box.downloadedBytes));
    keys.Key("total_uploaded").Int(static_cast<std::int64_t>(box.uploadedBytes));
    if (!box.trackers.empty()) {
        WriteTrackers(keys.Key("trackers"), box);
    }
    keys.Key("upload_rate_limit").Int(RateLimit(box.uploadSpeedLimit));
    keys.Finish();
    out.End();
    return out.Finish();
}
