#include "libtorrent/Pieces.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "libtorrent/ResumeFormat.h"
#include "model/Payload.h"

namespace {

bool IsPresent(char flags) {
    return (static_cast<unsigned char>(flags) & kPiecePresent) != 0;
}

// How many pieces from piece on lie wholly inside file from offset and share the flag of the
// first: one run for all of them. 0 when not even the first lies wholly inside.
std::uint64_t EqualPiecesInside(const Box::FileInfo& file, std::uint64_t offset,
                                std::string_view pieces, std::size_t piece,
                                std::uint64_t pieceBytes) {
    const std::uint64_t inside = (file.length - offset) / pieceBytes;
    const std::size_t end =
        piece + static_cast<std::size_t>(std::min<std::uint64_t>(inside, pieces.size() - piece));
    const bool first = IsPresent(pieces[piece]);
    std::size_t same = piece;
    while (same < end && IsPresent(pieces[same]) == first) {
        ++same;
    }
    return same - piece;
}

// The count blocks of a partial piece, at its bitmask's flags; a bit at a time, but no more bits
// than the bitmask holds.
void AppendPartial(const PartialPiece& partial, std::int64_t lastCheckedTime, std::uint64_t count,
                   Box::BlockList& blocks) {
    const std::uint64_t bits = std::min<std::uint64_t>(count, partial.bitmask.size() * 8);
    for (std::uint64_t block = 0; block < bits; ++block) {
        blocks.Append(Box::BlockInfo{partial.HasBlock(block), lastCheckedTime}, 1);
    }
    blocks.Append(Box::BlockInfo{false, lastCheckedTime}, count - bits);
}

// How often the present flag changes from one piece to the next: eight pieces at a time, each
// byte against the one before it.
std::uint64_t FlagChanges(std::string_view pieces) {
    static_assert(kPiecePresent == 1, "the flag is the low bit of each byte");
    constexpr std::uint64_t kLowBits = 0x0101010101010101u;
    std::uint64_t changes = 0;
    std::size_t piece = 1;
    for (; piece + 8 <= pieces.size(); piece += 8) {
        std::uint64_t here = 0;
        std::uint64_t before = 0;
        std::memcpy(&here, pieces.data() + piece, sizeof here);
        std::memcpy(&before, pieces.data() + piece - 1, sizeof before);
        changes += static_cast<std::uint64_t>(__builtin_popcountll((here ^ before) & kLowBits));
    }
    for (; piece < pieces.size(); ++piece) {
        changes += IsPresent(pieces[piece]) != IsPresent(pieces[piece - 1]);
    }
    return changes;
}

// How many runs WalkBlocks may append at most, so that room is made once: a run per stretch of
// pieces of one flag and two per file boundary (the piece that crosses it), but a run per bit and
// two more for a partial piece; never more than a run per piece of the payload and per file. A
// randomly completed torrent's pieces change flag at every other piece: half the room of one
// run per piece.
std::size_t RunBound(const std::vector<Box::FileInfo>& files, std::string_view pieces,
                     std::uint64_t pieceBytes, std::uint32_t blocksPerPiece,
                     const std::vector<PartialPiece>& partial) {
    std::uint64_t bound = 1 + 2 * (files.size() + 1) + FlagChanges(pieces);
    for (const PartialPiece& piece : partial) {
        bound += std::min<std::uint64_t>(piece.bitmask.size() * 8, blocksPerPiece) + 2;
    }
    const std::uint64_t payloadPieces = PayloadBytes(files) / pieceBytes + 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        bound, std::min<std::uint64_t>(pieces.size(), payloadPieces) + files.size() + 1));
}

}  // namespace

bool PartialPiece::HasBlock(std::uint64_t block) const {
    if (block / 8 >= bitmask.size()) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(bitmask[static_cast<std::size_t>(block / 8)]);
    const unsigned bit = static_cast<unsigned>(block % 8);
    return ((lowBitFirst ? byte >> bit : byte << bit) & (lowBitFirst ? 0x01u : 0x80u)) != 0;
}

std::uint64_t CountBlocks(const std::vector<Box::FileInfo>& files, std::uint64_t pieceCount,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize) {
    const std::uint64_t pieceBytes = static_cast<std::uint64_t>(blockSize) * blocksPerPiece;
    if (pieceBytes == 0) {
        return 0;
    }
    const std::uint64_t payload = PayloadBytes(files);
    if (payload / pieceBytes >= pieceCount) {
        return pieceCount * blocksPerPiece;  // no overflow: at most payload / blockSize
    }
    return BlocksCovering(payload, blockSize);
}

Box::BlockList WalkBlocks(const std::vector<Box::FileInfo>& files, std::string_view pieces,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize,
                          const std::vector<PartialPiece>& partial) {
    Box::BlockList blocks;
    const std::uint64_t pieceBytes = static_cast<std::uint64_t>(blockSize) * blocksPerPiece;
    if (pieceBytes != 0) {
        blocks.Reserve(RunBound(files, pieces, pieceBytes, blocksPerPiece, partial));
    }
    std::size_t file = 0;
    std::uint64_t offset = 0;
    auto nextPartial = partial.begin();
    for (std::size_t piece = 0; piece < pieces.size();) {
        while (nextPartial != partial.end() && nextPartial->piece < piece) {
            ++nextPartial;
        }
        const bool isPartial = nextPartial != partial.end() && nextPartial->piece == piece;
        // Runs end before the next partial piece.
        const std::size_t runsEnd =
            nextPartial != partial.end() && nextPartial->piece < pieces.size()
                ? static_cast<std::size_t>(nextPartial->piece)
                : pieces.size();
        const std::uint64_t run =
            !isPartial && file < files.size() && pieceBytes != 0
                ? EqualPiecesInside(files[file], offset, pieces.substr(0, runsEnd), piece,
                                    pieceBytes)
                : 0;
        if (run != 0) {
            blocks.Append(Box::BlockInfo{IsPresent(pieces[piece]), files[file].lastCheckedTime},
                          run * blocksPerPiece);
            offset += run * pieceBytes;
            piece += static_cast<std::size_t>(run);
            continue;
        }
        // A piece that crosses into the next file, reaches past the last, or is partial.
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
        const std::uint64_t count = blocksPerPiece - left / blockSize;
        if (isPartial && !IsPresent(pieces[piece])) {
            AppendPartial(*nextPartial, earliest, count, blocks);
        } else {
            blocks.Append(Box::BlockInfo{IsPresent(pieces[piece]), earliest}, count);
        }
        ++piece;
    }
    return blocks;
}

std::string PieceFlags(const Box& box) {
    if (box.completionUnknown || box.metainfo.empty() || box.pieceLength == 0) {
        return {};
    }
    const std::uint64_t total = PayloadBytes(box.files);
    const std::uint64_t pieceCount = total / box.pieceLength + (total % box.pieceLength != 0);
    std::string pieces(static_cast<std::size_t>(pieceCount), '\0');
    if (box.blockSize == 0) {
        return pieces;
    }
    // Each stretch of done blocks, [first, end), marks the pieces that lie wholly inside it: a
    // piece's blocks run from start / blockSize to (its end - 1) / blockSize. One pass over the
    // runs, whatever the number of pieces.
    const auto bytesOf = [&box](std::uint64_t blocks) {
        std::uint64_t bytes = 0;
        return __builtin_mul_overflow(blocks, box.blockSize, &bytes)
                   ? std::numeric_limits<std::uint64_t>::max()
                   : bytes;
    };
    const Box::BlockList::RunView runs = box.blocks.Runs();
    std::uint64_t end = 0;
    for (std::size_t run = 0; run < runs.size();) {
        if (!runs[run].info.isDone) {
            end += runs[run++].count;
            continue;
        }
        const std::uint64_t first = end;
        while (run < runs.size() && runs[run].info.isDone) {
            end += runs[run++].count;
        }
        const std::uint64_t from =
            bytesOf(first) / box.pieceLength + (bytesOf(first) % box.pieceLength != 0);
        const std::uint64_t to =
            bytesOf(end) >= total ? pieceCount : bytesOf(end) / box.pieceLength;
        if (from < to) {
            std::fill(pieces.begin() + static_cast<std::ptrdiff_t>(from),
                      pieces.begin() + static_cast<std::ptrdiff_t>(to),
                      static_cast<char>(kPiecePresent));
        }
    }
    return pieces;
}

bool IsFinished(const Box& box, const std::string& pieces) {
    if (pieces.empty() || box.pieceLength == 0) {
        return false;
    }
    std::uint64_t offset = 0;
    for (const Box::FileInfo& file : box.files) {
        const std::uint64_t start = offset;
        offset += file.length;
        if (file.doNotDownload || file.length == 0) {
            continue;
        }
        for (std::uint64_t piece = start / box.pieceLength; piece <= (offset - 1) / box.pieceLength;
             ++piece) {
            if (piece >= pieces.size() || !IsPresent(pieces[static_cast<std::size_t>(piece)])) {
                return false;
            }
        }
    }
    return true;
}
