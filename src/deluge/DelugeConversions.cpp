/*
 * Turns Deluge's speed limits, file priorities and piece flags into Box fields. CountBlocks works
 * out by arithmetic how many blocks WalkBlocks would append, so a caller can refuse a huge count
 * first; the two must be changed together. WalkBlocks moves a file index and an offset through the
 * payload, taking runs of pieces inside one file at once and walking other pieces singly across
 * file borders.
 */
#include "deluge/DelugeConversions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/BoxPriority.h"

Box::Limit ToSpeedLimit(double kibPerSecond) {
    Box::Limit limit;
    // Zero, negative numbers and NaN all fail this test and leave the limit at its defaults.
    if (kibPerSecond > 0) {
        limit.mode = Box::LimitMode::Enabled;
        limit.value = std::round(kibPerSecond * 1024);
    }
    return limit;
}

void ApplyFilePriority(std::int32_t delugePriority, int pickleProtocol, Box::FileInfo& file) {
    file.doNotDownload = delugePriority == 0;
    if (delugePriority <= 0) {
        file.priority = 0;
    } else if (pickleProtocol >= 2) {
        // Centres the scale on normal: 1, 4 and 7 become -3, 0 and 3.
        file.priority = ToBoxPriority(delugePriority - 4, -3, 3);
    } else {
        file.priority = ToBoxPriority(delugePriority - 1, -6, 6);
    }
}

std::uint64_t CountBlocks(const std::vector<Box::FileInfo>& files, std::uint64_t pieceCount,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize) {
    // Widened before multiplying, since the product of two 32-bit numbers may not fit in 32 bits.
    const std::uint64_t pieceBytes = static_cast<std::uint64_t>(blockSize) * blocksPerPiece;
    if (pieceBytes == 0) {
        return 0;
    }
    std::uint64_t payload = 0;  // saturates: no count of blocks can reach 2^64 / 16384 anyway
    for (const Box::FileInfo& file : files) {
        payload += std::min(file.length, std::numeric_limits<std::uint64_t>::max() - payload);
    }
    if (payload / pieceBytes >= pieceCount) {
        return pieceCount * blocksPerPiece;  // no overflow: at most payload / blockSize
    }
    // The payload ends before the pieces do, so a short last block counts as one: 70000 bytes in
    // blocks of 16384 give 4 full blocks and a fifth of 4464 bytes.
    return payload / blockSize + (payload % blockSize != 0 ? 1 : 0);
}

namespace {

// How many pieces from piece on lie wholly inside files[file] from offset and share the flag
// of the first: one run for all of them. 0 when not even the first lies wholly inside.
std::uint64_t EqualPiecesInside(const Box::FileInfo& file, std::uint64_t offset,
                                std::string_view pieces, std::size_t piece,
                                std::uint64_t pieceBytes) {
    // WalkBlocks advances offset only by bytes the file has, so it never exceeds the length and
    // this cannot wrap.
    const std::uint64_t inside = (file.length - offset) / pieceBytes;
    const std::size_t end =
        piece + static_cast<std::size_t>(std::min<std::uint64_t>(inside, pieces.size() - piece));
    const unsigned char first = static_cast<unsigned char>(pieces[piece]) & 1u;
    std::size_t same = piece;
    while (same < end && (static_cast<unsigned char>(pieces[same]) & 1u) == first) {
        ++same;
    }
    return same - piece;
}

}  // namespace

Box::BlockList WalkBlocks(const std::vector<Box::FileInfo>& files, std::string_view pieces,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize) {
    Box::BlockList blocks;
    const std::uint64_t pieceBytes = static_cast<std::uint64_t>(blockSize) * blocksPerPiece;
    std::size_t file = 0;
    std::uint64_t offset = 0;
    for (std::size_t piece = 0; piece < pieces.size();) {
        // The helper divides by pieceBytes and reads files[file], so both are checked before the
        // call.
        const std::uint64_t run =
            file < files.size() && pieceBytes != 0
                ? EqualPiecesInside(files[file], offset, pieces, piece, pieceBytes)
                : 0;
        if (run != 0) {
            const bool isDone = (static_cast<unsigned char>(pieces[piece]) & 1) != 0;
            blocks.Append(Box::BlockInfo{isDone, files[file].lastCheckedTime},
                          run * blocksPerPiece);
            offset += run * pieceBytes;
            piece += static_cast<std::size_t>(run);
            continue;
        }
        // A piece that crosses into the next file, or reaches past the last.
        std::uint64_t left = pieceBytes;
        std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
        while (left > 0 && file < files.size()) {
            earliest = std::min(earliest, files[file].lastCheckedTime);
            const std::uint64_t take = std::min(files[file].length - offset, left);
            offset += take;
            left -= take;
            if (left > 0) {
                ++file;
                offset = 0;
            }
        }
        // The division rounds down, so a partly filled block is kept: with 2 blocks of 16384 and
        // 28304 bytes left, 2 - 1 gives 1. With no file left, nothing was taken and the count is
        // 0.
        const std::uint64_t count = blocksPerPiece - left / blockSize;
        const bool isDone = (static_cast<unsigned char>(pieces[piece]) & 1) != 0;
        blocks.Append(Box::BlockInfo{isDone, earliest}, count);
        ++piece;
    }
    return blocks;
}
