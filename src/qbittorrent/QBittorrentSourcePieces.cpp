/*
 * Relates a torrent's files, laid end to end in list order, to its run-length list of blocks.
 * DropPiecesOfSkippedFiles turns skipped files into ranges of whole pieces and rewrites the runs
 * with those ranges not done; HasEveryWantedByte walks files and runs side by side. Both rely on
 * offsets that only grow, so one forward cursor is enough. Once blocks have been dropped,
 * HasEveryWantedByte may answer false for a finished torrent.
 */
#include "qbittorrent/QBittorrentSourcePieces.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

void DropPiecesOfSkippedFiles(Box& box) {
    if (box.blocks.empty() || box.blockSize == 0 || box.pieceLength == 0 ||
        box.pieceLength % box.blockSize != 0) {
        return;
    }
    const std::uint64_t blocksPerPiece = box.pieceLength / box.blockSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cleared;  // [first, end) blocks
    std::uint64_t offset = 0;
    for (const Box::FileInfo& file : box.files) {
        if (file.length > std::numeric_limits<std::uint64_t>::max() - offset) {
            break;  // beyond any payload a block list reaches
        }
        if (file.doNotDownload && file.length > 0) {
            // Widened to whole pieces: with 16 KiB blocks and 32 KiB pieces, a skipped file of 30
            // KiB at offset 40 KiB touches pieces 1 and 2, so first is 2 and end is 6.
            const std::uint64_t first = offset / box.pieceLength * blocksPerPiece;
            const std::uint64_t end =
                ((offset + file.length - 1) / box.pieceLength + 1) * blocksPerPiece;
            // Small files may share a piece. Merging ranges that overlap or touch keeps the list
            // sorted and disjoint, as the single pass below needs.
            if (!cleared.empty() && cleared.back().second >= first) {
                cleared.back().second = std::max(cleared.back().second, end);
            } else {
                cleared.emplace_back(first, end);
            }
        }
        offset += file.length;
    }
    if (cleared.empty()) {
        return;
    }
    Box::BlockList blocks;
    std::uint64_t start = 0;  // of the current run
    auto range = cleared.begin();
    for (const Box::BlockList::Run& run : box.blocks.Runs()) {
        const std::uint64_t end = start + run.count;
        // A run of 10 done blocks with the range [2, 6) becomes 2 done, 4 not done and 4 done. The
        // total count does not change.
        for (std::uint64_t at = start; at < end;) {
            while (range != cleared.end() && range->second <= at) {
                ++range;
            }
            if (range == cleared.end() || range->first >= end) {
                blocks.Append(run.info, end - at);
                break;
            }
            if (at < range->first) {
                blocks.Append(run.info, range->first - at);
                at = range->first;
            }
            // A range may reach past this run; it then stays current and goes on in the next one.
            const std::uint64_t stop = std::min(end, range->second);
            blocks.Append({false, run.info.lastCheckedTime}, stop - at);
            at = stop;
        }
        start = end;
    }
    box.blocks = std::move(blocks);
}

bool HasEveryWantedByte(const Box& box) {
    if (box.files.empty() || box.completionUnknown || box.blockSize == 0) {
        return false;
    }
    const Box::BlockList::RunView runs = box.blocks.Runs();
    std::size_t run = 0;
    std::uint64_t runStart = 0;  // byte offset of runs[run]
    std::uint64_t offset = 0;
    for (const Box::FileInfo& file : box.files) {
        if (file.length > std::numeric_limits<std::uint64_t>::max() - offset) {
            return false;  // beyond any payload a block list reaches
        }
        const std::uint64_t begin = offset;
        offset += file.length;
        if (file.doNotDownload) {
            continue;
        }
        for (std::uint64_t at = begin; at < offset;) {
            // The cursor stays on a run that ends after at, since the next file may begin in the
            // same run.
            while (run < runs.size() && runStart + runs[run].count * box.blockSize <= at) {
                runStart += runs[run++].count * box.blockSize;
            }
            // Running out of runs before the file ends counts as not done. Skipped and empty files
            // do not get here, so a torrent with every file skipped gives true.
            if (run == runs.size() || !runs[run].info.isDone) {
                return false;
            }
            at = runStart + runs[run].count * box.blockSize;
        }
    }
    return true;
}
