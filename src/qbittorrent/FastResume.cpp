/*
 * Turns one Box into the bytes of a libtorrent resume dictionary. BuildFastResume rejects a box
 * the other steps cannot handle, derives a flag per piece from the done blocks, and decides from
 * those flags whether the wanted files are complete; that answer in turn picks the save paths and
 * the seed status. Keys are written in ascending byte order, as bencoding requires, so a new key
 * has to go in at its sorted place. No state is kept between calls.
 */
#include "qbittorrent/FastResume.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codec/BencodeWriter.h"
#include "common/Hex.h"
#include "common/Printable.h"
#include "common/TorrentError.h"
#include "model/BoxPriority.h"
#include "transmission/RenamedPath.h"

namespace {

constexpr std::int64_t kUnlimitedRate = -1;
constexpr std::int64_t kRatioGlobal = -2000;  // ratio limits are kept in thousandths
constexpr std::int64_t kRatioNone = -1000;
constexpr std::int64_t kSeedingTimeGlobal = -2;
// Most pieces one torrent may have. libtorrent loads no torrent of more than 2^21 pieces by
// default; a few bytes of metainfo can claim any number, and this bounds the bytes written.
constexpr std::uint64_t kMaxPieces = std::uint64_t{1} << 24;

// Saturates: no payload of 2^64 bytes fits in a torrent's pieces anyway.
std::uint64_t PayloadLength(const Box& box) {
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : box.files) {
        // Adds at most what is left below the maximum, so absurd file lengths stop there instead
        // of wrapping round to a small sum that would slip under the piece limit in CheckBox.
        total += std::min(file.length, std::numeric_limits<std::uint64_t>::max() - total);
    }
    return total;
}

// Walks the runs of a block list forward, answering whether a range of blocks is all done.
// The ranges asked for must not start before the previous one.
class DoneBlocks {
public:
    // The runs are referenced, not copied, so the block list has to outlive this object.
    explicit DoneBlocks(const Box::BlockList& blocks) : runs(blocks.Runs()) {}

    // Both bounds are block indexes and last is included. With runs of 4 done, 2 missing and 10
    // done blocks, (0, 3) gives true, (4, 7) meets the missing run and gives false, and (6, 9)
    // lies within the third run and gives true.
    bool AllDone(std::uint64_t first, std::uint64_t last) {
        // Runs that end at or before first are dropped for good, which is why the ranges must move
        // forward: the whole walk over a torrent then passes each run here only once.
        while (run < runs.size() && runEnd() <= first) {
            runStart += runs[run++].count;
        }
        // The look-ahead uses copies of the cursor, because the next range may begin in a run, or
        // even in the block, where this one ends.
        std::size_t at = run;
        std::uint64_t start = runStart;
        for (; at < runs.size() && start <= last; start += runs[at++].count) {
            if (!runs[at].info.isDone) {
                return false;
            }
        }
        return start > last;  // false when the list ends before last
    }

private:
    std::uint64_t runEnd() const { return runStart + runs[run].count; }

    const std::vector<Box::BlockList::Run>& runs;
    std::size_t run = 0;
    std::uint64_t runStart = 0;  // index of the first block of runs[run]
};

std::int64_t RateLimit(const Box::Limit& limit) {
    // Written as a negated comparison so that NaN counts as no limit, as zero and negative values
    // do.
    if (limit.mode != Box::LimitMode::Enabled || !(limit.value > 0)) {
        return kUnlimitedRate;
    }
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // An enabled limit stays at least 1: a value of 0.3 would otherwise round to 0. The cap is
    // applied before rounding, so a huge value cannot overflow the conversion.
    return std::max<std::int64_t>(1, std::llround(std::min(limit.value, highest)));
}

std::int64_t RatioLimit(const Box::Limit& limit) {
    switch (limit.mode) {
        case Box::LimitMode::Enabled:
            if (limit.value >= 0) {
                // An enabled ratio of 1.5 becomes 1500. The cap keeps the product at 10^12 or
                // less, well within 64 bits; negative values and NaN fail the test above and mean
                // no limit.
                return std::llround(std::min(limit.value, 1e9) * 1000);
            }
            return kRatioNone;
        case Box::LimitMode::Disabled:
            return kRatioNone;
        case Box::LimitMode::UseGlobal:
            break;
    }
    return kRatioGlobal;
}

// Where libtorrent must look for a file: where its data lies now (a source's ".part" name of
// an incomplete file), else its new name; "" when it is at its metainfo path.
const std::string& MappedPath(const Box::FileInfo& file) {
    return file.pathOnDisk.empty() ? file.path : file.pathOnDisk;
}

// The last file mapped, plus one; 0 when none is.
std::size_t MappedCount(const Box& box) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        if (!MappedPath(box.files[i]).empty()) {
            count = i + 1;
        }
    }
    return count;
}

// Has to run before the other steps: they divide by the piece length, allocate a byte per piece
// and dereference the decoded info-hash without checking again.
void CheckBox(const Box& box) {
    if (box.infoHash.size() != 40 || !HexToBytes(box.infoHash)) {
        throw TorrentError(box.infoHash, box.name, "info-hash is not 40 hexadecimal digits");
    }
    if (!boost::filesystem::path(box.savePath).is_absolute()) {
        throw TorrentError(box.infoHash, box.name,
                           "save path is not absolute: \"" + Printable(box.savePath) + "\"");
    }
    // A box without metainfo may have a piece length of zero, since PieceFlags and IsFinished
    // return early for it.
    if (!box.metainfo.empty() && box.pieceLength == 0) {
        throw TorrentError(box.infoHash, box.name, "the metainfo gives no piece length");
    }
    if (box.pieceLength != 0 && PayloadLength(box) / box.pieceLength >= kMaxPieces) {
        throw TorrentError(box.infoHash, box.name,
                           "more pieces than the " + std::to_string(kMaxPieces) + " supported");
    }
    for (const Box::FileInfo& file : box.files) {
        // Tests the path that WriteMappedFiles will write, so pathOnDisk is checked in place of
        // path when both are set.
        const std::string& path = MappedPath(file);
        if (!path.empty() && !StaysInsideDownloadDir(path)) {
            throw TorrentError(
                box.infoHash, box.name,
                "renamed file path leaves the save path: \"" + Printable(path) + "\"");
        }
    }
}

void WriteTrackers(BencodeWriter& out, const Box& box) {
    out.Key("trackers").BeginList();
    for (const std::vector<std::string>& tier : box.trackers) {
        out.BeginList();
        for (const std::string& url : tier) {
            out.Bytes(url);
        }
        out.End();
    }
    out.End();
}

void WriteFilePriorities(BencodeWriter& out, const Box& box) {
    out.Key("file_priority").BeginList();
    for (const Box::FileInfo& file : box.files) {
        out.Int(QBittorrentFilePriority(file));
    }
    out.End();
}

// Entries are matched to files by position, so an unmapped file before a mapped one is written as
// an empty string, and those after the last mapped one are left out. With three files of which
// only the second is renamed, the list holds an empty string and the new name.
void WriteMappedFiles(BencodeWriter& out, const Box& box) {
    const std::size_t count = MappedCount(box);
    if (count == 0) {
        return;
    }
    out.Key("mapped_files").BeginList();
    for (std::size_t i = 0; i < count; ++i) {
        out.Bytes(MappedPath(box.files[i]));
    }
    out.End();
}

// qBittorrent's own keys, all beginning "qBt-" and so sorted between "pieces" and "save_path".
void WriteQBittorrentKeys(BencodeWriter& out, const Box& box, bool finished) {
    // A finished torrent has no completion left to trigger a move, so it keeps its current folder
    // as qBt-savePath even when completedSavePath is set.
    const bool movesOnCompletion = !finished && !box.completedSavePath.empty();
    out.Key("qBt-category").Bytes(box.labels.empty() ? std::string() : box.labels.front());
    out.Key("qBt-contentLayout").Bytes("Original");
    if (movesOnCompletion) {
        out.Key("qBt-downloadPath").Bytes(box.savePath);
    }
    out.Key("qBt-firstLastPiecePriority").Int(box.firstLastPiecesFirst.value_or(false) ? 1 : 0);
    out.Key("qBt-name").Bytes(box.name);
    out.Key("qBt-ratioLimit").Int(RatioLimit(box.ratioLimit));
    out.Key("qBt-savePath").Bytes(movesOnCompletion ? box.completedSavePath : box.savePath);
    out.Key("qBt-seedStatus").Int(finished ? 1 : 0);
    out.Key("qBt-seedingTimeLimit").Int(kSeedingTimeGlobal);
    out.Key("qBt-stopCondition").Bytes("None");
    // The first label is the category; the others, which only a source with several labels per
    // torrent has (Transmission), become tags.
    out.Key("qBt-tags").BeginList();
    // Starts at 1 because label 0 has been written as the category; with no labels or just one,
    // the list is empty.
    for (std::size_t i = 1; i < box.labels.size(); ++i) {
        out.Bytes(box.labels[i]);
    }
    out.End();
}

// Time active while finished: what qBittorrent shows as the seeding time and holds its seeding
// limits against.
std::optional<std::int64_t> FinishedSeconds(const Box& box) {
    // With 1000 seconds active and 400 downloading this gives 600. When either count is absent, or
    // they contradict each other and would give a negative time, the seeding time stands in, which
    // may itself be absent.
    if (box.activeSeconds && box.downloadingSeconds &&
        *box.activeSeconds >= *box.downloadingSeconds) {
        return *box.activeSeconds - *box.downloadingSeconds;
    }
    return box.seedingSeconds;
}

void WriteOptionalInt(BencodeWriter& out, const char* key,
                      const std::optional<std::int64_t>& value) {
    if (value) {
        out.Key(key).Int(*value);
    }
}

}  // namespace

std::string PieceFlags(const Box& box) {
    if (box.completionUnknown || box.metainfo.empty() || box.pieceLength == 0) {
        return {};
    }
    const std::uint64_t total = PayloadLength(box);
    // Rounds up for a shorter last piece: 100 bytes in pieces of 40 make 2 + 1 = 3 pieces. Adding
    // the remainder test rather than pieceLength - 1 to the total avoids an overflow.
    const std::uint64_t pieceCount = total / box.pieceLength + (total % box.pieceLength != 0);
    std::string pieces(static_cast<std::size_t>(pieceCount), '\0');
    // Without a block size the block list cannot be mapped to bytes, so each piece counts as
    // missing; this also guards the divisions below.
    if (box.blockSize == 0) {
        return pieces;
    }
    DoneBlocks done(box.blocks);
    for (std::uint64_t piece = 0; piece < pieceCount; ++piece) {
        const std::uint64_t start = piece * box.pieceLength;
        const std::uint64_t end = std::min(total, start + box.pieceLength);
        // Pieces need not line up with blocks. With pieces of 40 and blocks of 16 bytes, piece 0
        // needs blocks 0 to 2 and piece 1 blocks 2 to 4, so a missing block 2 clears both. The
        // piece is never empty here, so end - 1 does not go below start.
        if (done.AllDone(start / box.blockSize, (end - 1) / box.blockSize)) {
            pieces[static_cast<std::size_t>(piece)] = '\1';
        }
    }
    return pieces;
}

// Lays the files end to end, in the order of box.files, and looks up the pieces each wanted one
// touches. If no file is wanted, or the wanted ones are empty, no piece is needed and the result
// is true.
bool IsFinished(const Box& box, const std::string& pieces) {
    if (pieces.empty() || box.pieceLength == 0) {
        return false;
    }
    std::uint64_t offset = 0;
    for (const Box::FileInfo& file : box.files) {
        const std::uint64_t start = offset;
        offset += file.length;
        // An empty file touches no piece, and offset - 1 below would point before its start, or
        // wrap round at offset 0. The offset has already been advanced, so skipped files still
        // shift the ones after them.
        if (file.doNotDownload || file.length == 0) {
            continue;
        }
        // With pieces of 40 bytes, a file at bytes 50 to 79 needs piece 1 only: 50 / 40 and 79 /
        // 40 are both 1.
        for (std::uint64_t piece = start / box.pieceLength; piece <= (offset - 1) / box.pieceLength;
             ++piece) {
            if (piece >= pieces.size() || pieces[static_cast<std::size_t>(piece)] == '\0') {
                return false;
            }
        }
    }
    return true;
}

std::int32_t QBittorrentFilePriority(const Box::FileInfo& file) {
    if (file.doNotDownload) {
        return 0;
    }
    // A scaled priority of 0 becomes 4 and so 1 (normal), 1 becomes 5 and so 6 (high), and 3
    // becomes 7 (maximum). The clamp keeps the result at 1 or above, so a wanted file never turns
    // into one that is not downloaded.
    const std::int32_t deluge = std::clamp(FromBoxPriority(file.priority, -3, 3) + 4, 1, 7);
    return deluge <= 4 ? 1 : deluge <= 6 ? 6 : 7;
}

FastResumeFile BuildFastResume(const Box& box) {
    CheckBox(box);
    const bool hasMetadata = !box.metainfo.empty();
    const std::string pieces = PieceFlags(box);
    const bool finished = IsFinished(box, pieces);
    BencodeWriter out;
    out.BeginDict();
    WriteOptionalInt(out, "active_time", box.activeSeconds);
    out.Key("added_time").Int(box.addedTime);
    // The opposite of "paused" below: libtorrent's queue may start an auto-managed torrent by
    // itself, so a paused one must not be auto-managed.
    out.Key("auto_managed").Int(box.isPaused ? 0 : 1);
    out.Key("completed_time").Int(box.completedTime);
    out.Key("download_rate_limit").Int(RateLimit(box.downloadSpeedLimit));
    out.Key("file-format").Bytes("libtorrent resume file");
    out.Key("file-version").Int(1);
    if (hasMetadata) {
        WriteFilePriorities(out, box);
    }
    WriteOptionalInt(out, "finished_time", FinishedSeconds(box));
    // Stored as the 20 raw bytes, not as hexadecimal text. The dereference relies on CheckBox
    // having decoded the same string.
    out.Key("info-hash").Bytes(*HexToBytes(box.infoHash));
    if (hasMetadata) {
        WriteMappedFiles(out, box);
    }
    if (box.maxConnections && *box.maxConnections > 0) {
        out.Key("max_connections").Int(*box.maxConnections);
    }
    // With metadata the torrent's name comes from the metainfo, so it is written only when there
    // is none.
    if (!hasMetadata) {
        out.Key("name").Bytes(box.name);
    }
    out.Key("paused").Int(box.isPaused ? 1 : 0);
    out.Key("pieces").Bytes(pieces);
    WriteQBittorrentKeys(out, box, finished);
    // The folder where the data lies now, whatever WriteQBittorrentKeys chose for qBt-savePath.
    out.Key("save_path").Bytes(box.savePath);
    WriteOptionalInt(out, "seeding_time", box.seedingSeconds);
    if (box.sequentialDownload) {
        out.Key("sequential_download").Int(*box.sequentialDownload ? 1 : 0);
    }
    out.Key("total_downloaded").Int(static_cast<std::int64_t>(box.downloadedBytes));
    out.Key("total_uploaded").Int(static_cast<std::int64_t>(box.uploadedBytes));
    if (!box.trackers.empty()) {
        WriteTrackers(out, box);
    }
    out.Key("upload_rate_limit").Int(RateLimit(box.uploadSpeedLimit));
    out.End();
    return {out.Finish(), finished};
}
