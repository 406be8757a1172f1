/*
 * Pins down the plain Box record and the pair of functions that convert priorities to and from its
 * scale. The record tests cover the state of a new Box, which later code relies on to mean "not
 * known", and the replacement of a filled Box by a moved one. The priority tests run tables of
 * value, range and expected result through ToBoxPriority and FromBoxPriority.
 */
#include <gtest/gtest.h>

#include <utility>

#include "model/Box.h"
#include "model/BoxPriority.h"

namespace {

TEST(Box, DefaultsAreEmpty) {
    const Box box;
    EXPECT_EQ(box.infoHash, "");
    EXPECT_EQ(box.metainfo, "");
    EXPECT_TRUE(box.trackers.empty());
    EXPECT_FALSE(box.maxConnections.has_value());
    EXPECT_EQ(box.addedTime, 0);
    EXPECT_EQ(box.completedTime, 0);
    EXPECT_FALSE(box.isPaused);
    EXPECT_EQ(box.downloadedBytes, 0u);
    EXPECT_EQ(box.uploadedBytes, 0u);
    EXPECT_EQ(box.corruptedBytes, 0u);
    EXPECT_EQ(box.savePath, "");
    EXPECT_EQ(box.blockSize, 0u);
    for (const Box::Limit& limit : {box.ratioLimit, box.downloadSpeedLimit, box.uploadSpeedLimit}) {
        EXPECT_EQ(limit.mode, Box::LimitMode::UseGlobal);
        EXPECT_EQ(limit.value, 0.0);
    }
    EXPECT_TRUE(box.files.empty());
    EXPECT_TRUE(box.blocks.empty());
    EXPECT_FALSE(box.completionUnknown);
}

TEST(Box, MoveAssignmentLeavesOnlyTheNewRecord) {
    Box old;
    old.infoHash = "old";
    old.metainfo = "d4:infod4:name3:oldee";
    old.files.resize(500);
    // A run of 1000 equal blocks, and the 500 files above, give the old record bulk that the
    // assignment has to drop.
    old.blocks.Append(Box::BlockInfo{true, 7}, 1000);
    old.completionUnknown = true;

    Box fresh;
    fresh.infoHash = "new";
    fresh.files.resize(1);
    fresh.files[0].length = 42;
    fresh.blocks.Append(Box::BlockInfo{false, 3}, 2);
    // Copied before the move, because fresh must not be read for comparison afterwards.
    const Box expected = fresh;

    old = std::move(fresh);
    EXPECT_EQ(old.infoHash, "new");
    EXPECT_EQ(old.metainfo, "");
    ASSERT_EQ(old.files.size(), 1u);
    EXPECT_EQ(old.files[0].length, 42u);
    EXPECT_EQ(old.blocks, expected.blocks);
    EXPECT_FALSE(old.completionUnknown);
}

TEST(BoxPriority, RoundsHalvesAwayFromZeroAndNeverClamps) {
    const struct {
        std::int32_t value, minValue, maxValue, toBox;
    } toBox[] = {
        {0, -6, 6, 0},  {1, -6, 6, 3},    {-2, -6, 6, -7}, {6, -6, 6, 20},
        {7, -6, 6, 23}, {-3, -3, 3, -20}, {3, -3, 3, 20},  {1, -3, 3, 7},
    };
    // The ends of a symmetric range map to -20 and 20: 1 of 6 is 3.33 and gives 3, and 7 of 6 is
    // 23.3 and gives 23, beyond the scale.
    for (const auto& c : toBox) {
        EXPECT_EQ(ToBoxPriority(c.value, c.minValue, c.maxValue), c.toBox)
            << c.value << " in " << c.minValue << ".." << c.maxValue;
    }
    const struct {
        std::int32_t value, minValue, maxValue, fromBox;
    } fromBox[] = {
        {20, -1, 1, 1}, {10, -1, 1, 1}, {-10, -1, 1, -1}, {9, -1, 1, 0},
        {-9, -1, 1, 0}, {23, -1, 1, 1}, {0, -1, 1, 0},    {-20, -1, 1, -1},
    };
    // The way back divides by 20: 10 gives 0.5 and rounds to 1, while 9 gives 0.45 and rounds to
    // 0.
    for (const auto& c : fromBox) {
        EXPECT_EQ(FromBoxPriority(c.value, c.minValue, c.maxValue), c.fromBox) << c.value;
    }
}

}  // namespace
