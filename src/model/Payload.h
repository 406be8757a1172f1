#pragma once

#include <cstdint>
#include <vector>

#include "model/Box.h"

// Facts about a torrent's payload that hold for every client, and the sums every source and
// target makes of it. Pure functions, safe from any thread; nothing is thrown.

// Most blocks of 16 KiB one torrent may have: 16 TiB of payload. The block list costs only its
// runs, but a target's bit field takes a bit per block (up to 128 MiB here); a few bytes of
// metainfo can claim any size, and every source refuses a torrent beyond this.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 30;

// The bytes of files together, saturating at the largest std::uint64_t: lengths that a crafted
// metainfo makes wrap around must not pass for a small payload. No torrent's pieces can cover
// 2^64 bytes, so a saturated sum is always too large, never a real size.
std::uint64_t PayloadBytes(const std::vector<Box::FileInfo>& files);

// How many blocks of blockSize (> 0) bytes cover bytes: the last one may be short.
constexpr std::uint64_t BlocksCovering(std::uint64_t bytes, std::uint32_t blockSize) {
    return bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0);
}
