/*
 * Tests the two sums behind a torrent's size: the total length of its files, which stops at the
 * largest 64-bit value, and the number of blocks needed to hold that many bytes, rounded up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "model/Payload.h"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::vector<Box::FileInfo> Files(std::initializer_list<std::uint64_t> lengths) {
    std::vector<Box::FileInfo> files;
    for (const std::uint64_t length : lengths) {
        files.emplace_back();
        files.back().length = length;
    }
    return files;
}

// Lengths a metainfo can give (each below 2^63) whose plain sum wraps to a small number.
TEST(PayloadTest, SumsSaturateInsteadOfWrapping) {
    // Twice 2^63 - 1 is 2^64 - 2, which still fits. Adding 2 would wrap to 0, and 16384 more would
    // then pass for a tiny torrent.
    const struct {
        std::vector<Box::FileInfo> files;
        std::uint64_t bytes;
    } cases[] = {
        {Files({}), 0},
        {Files({0, 0}), 0},
        {Files({40000, 70000, 50000}), 160000},
        {Files({kInt64Max, kInt64Max}), kMax - 1},
        {Files({kInt64Max, kInt64Max, 2}), kMax},
        {Files({kInt64Max, kInt64Max, 2, 16384}), kMax},
        {Files({kMax, 1}), kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PayloadBytes(c.files), c.bytes) << c.files.size();
    }
}

TEST(PayloadTest, BlocksCoverTheLastPartialBlock) {
    EXPECT_EQ(BlocksCovering(0, 16384), 0u);
    EXPECT_EQ(BlocksCovering(1, 16384), 1u);
    EXPECT_EQ(BlocksCovering(16384, 16384), 1u);
    EXPECT_EQ(BlocksCovering(300000, 16384), 19u);
    // This is 2^50. Rounding up by first adding 16383 would overflow and give 0 blocks.
    EXPECT_EQ(BlocksCovering(kMax, 16384), (kMax >> 14) + 1);
    EXPECT_GT(BlocksCovering(kMax, 16384), kMaxBlocks);
}

}  // namespace
