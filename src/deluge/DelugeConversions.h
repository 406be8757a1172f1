#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Box.h"

// Conversions from Deluge's torrent state and libtorrent's resume data to Box fields. Pure
// functions: no state, no locks, nothing thrown but allocation failures.

// A Deluge speed limit in KiB/s (Deluge counts 1024 bytes, as libtorrent does; fractions occur):
// above 0 is a limit of round(KiB/s x 1024) bytes per second (123.5 gives 126464); 0 and below
// are "no limit of the torrent's own" (libtorrent takes 0 and -1 as unlimited, and Deluge's
// session limits still apply), so the client-wide setting follows.
Box::Limit ToSpeedLimit(double kibPerSecond);

// Sets file.doNotDownload and file.priority from a Deluge file priority. Deluge 1.x (state pickled
// with protocol 0 or 1) ranks 0 skip, 1 normal, 2 high, 5 highest; Deluge 2.x (protocol 2 and
// later) ranks 0 skip, 1 low, 4 normal, 7 high. Values outside those ranges are not clamped;
// negative ones mean normal.
void ApplyFilePriority(std::int32_t delugePriority, int pickleProtocol, Box::FileInfo& file);

// The number of blocks WalkBlocks gives for these arguments, worked out without building them:
// every block of the payload that the pieces cover, the last one of each file run rounded up.
std::uint64_t CountBlocks(const std::vector<Box::FileInfo>& files, std::uint64_t pieceCount,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize);

// The block map of a torrent whose payload is files (lengths and lastCheckedTime used) in order.
// pieces holds one flag byte per piece, bit 0 meaning the piece is present; a piece covers
// blocksPerPiece blocks of blockSize bytes (blockSize > 0). Each block gets its piece's flag and
// the earliest lastCheckedTime of every file the piece touches. Pieces beyond the payload add no
// blocks; the payload's last block may be short. Pieces with the same flag inside one file are
// appended as one run: the cost grows with the pieces (one byte test each), not the blocks.
Box::BlockList WalkBlocks(const std::vector<Box::FileInfo>& files, std::string_view pieces,
                          std::uint32_t blocksPerPiece, std::uint32_t blockSize);
