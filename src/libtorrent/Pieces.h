#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Box.h"

// libtorrent's record of what is on disk ("pieces": a flag byte per piece; "unfinished": the
// blocks done of pieces begun) and a Box's block list, both ways. Pure functions, safe from
// several threads.

// A piece libtorrent has begun but not finished: which of its blocks are done.
struct PartialPiece {
    std::uint64_t piece = 0;
    // A bit per block of the piece, from its first block on; blocks beyond it are not done.
    // Since libtorrent 1.2 block 0 is the most significant bit of the first byte; before, when
    // resume data still recorded "blocks per piece", the least significant.
    std::string_view bitmask;
    bool lowBitFirst = false;

    bool HasBlock(std::uint64_t block) const;
};

// The number of blocks WalkBlocks gives for these arguments, worked out without building them:
// every block of the payload that the pieces cover, the last one of each file run rounded up.
std::uint64_t CountBlocks(const std::vector<Box::FileInfo>& files, std::uint64_t pieceCount,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize);

// The block map of a torrent whose payload is files (lengths and lastCheckedTime used) in order.
// pieces holds one flag byte per piece, kPiecePresent meaning the piece is present; a piece
// covers blocksPerPiece blocks of blockSize bytes (blockSize > 0). Each block gets its piece's
// flag and the earliest lastCheckedTime of every file the piece touches; a piece that is not
// present but listed in partial (ascending by piece, each piece once) gets the flags of its
// bitmask instead. Pieces beyond the payload add no blocks; the payload's last block may be
// short. Pieces with the same flag inside one file are appended as one run: the cost grows with
// the pieces (one byte test each) and the bits of partial, not the blocks.
Box::BlockList WalkBlocks(const std::vector<Box::FileInfo>& files, std::string_view pieces,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize,
                          const std::vector<PartialPiece>& partial = {});

// One byte per piece of box's payload (box.files' lengths in pieces of box.pieceLength):
// kPiecePresent for a piece all of whose blocks are done, else 0. Empty when
// box.completionUnknown, so that the client checks the data, and for a torrent without metadata
// or piece length. box must have fewer than kMaxPieces pieces (LibtorrentResumeWriter checks).
std::string PieceFlags(const Box& box);

// Whether every piece that holds bytes of a wanted file is present in pieces (as PieceFlags
// gives them): the torrent has finished downloading. False when pieces is empty.
bool IsFinished(const Box& box, const std::string& pieces);
