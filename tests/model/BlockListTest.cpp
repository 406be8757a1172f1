/*
 * Checks a list of block states stored as runs of equal neighbours but read as if each block stood
 * alone. RunsText shows the stored runs, so tests can tell merging from mere equality of blocks,
 * while size, index and iterators are checked against single blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/BlockList.h"

namespace {

// Each of the other two differs from kDone in one field only, so a merge or comparison that
// ignored the flag or the time would show.
const BlockInfo kDone{true, 5};
const BlockInfo kMissing{false, 5};
const BlockInfo kDoneLater{true, 6};

// The runs as text, e.g. "D5x3 n5x1" for three done blocks of time 5 and one missing.
std::string RunsText(const BlockList& blocks) {
    std::string text;
    for (const BlockList::Run& run : blocks.Runs()) {
        text += (text.empty() ? "" : " ") + std::string(run.info.isDone ? "D" : "n") +
                std::to_string(run.info.lastCheckedTime) + "x" + std::to_string(run.count);
    }
    return text;
}

TEST(BlockList, DefaultIsEmpty) {
    const BlockList blocks;
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(blocks.size(), 0u);
    EXPECT_TRUE(blocks.Runs().empty());
    EXPECT_TRUE(blocks.begin() == blocks.end());
    EXPECT_EQ(blocks, BlockList({}));
}

TEST(BlockList, AppendMergesEqualNeighboursOnly) {
    BlockList blocks;
    blocks.Append(kDone, 2);
    blocks.Append(kDone, 1);
    blocks.Append(kMissing, 0);  // adds nothing, so the next run still merges
    blocks.Append(kDone, 4);
    blocks.push_back(kDoneLater);  // same flag, other time: a run of its own
    // A count that does not fit in 32 bits; it is still stored as a single run.
    blocks.Append(kMissing, std::uint64_t{1} << 40);
    blocks.push_back(kDone);
    EXPECT_EQ(RunsText(blocks), "D5x7 D6x1 n5x1099511627776 D5x1");
    // The 9 is made of the first run's 7 blocks and the two single ones.
    EXPECT_EQ(blocks.size(), 9 + (std::uint64_t{1} << 40));
    EXPECT_FALSE(blocks.empty());
}

TEST(BlockList, IndexAndIteratorGiveSingleBlocks) {
    const BlockList blocks = {kDone, kDone, kMissing, kDoneLater, kDoneLater, kDone};
    EXPECT_EQ(RunsText(blocks), "D5x2 n5x1 D6x2 D5x1");
    const std::vector<BlockInfo> expected = {kDone, kDone, kMissing, kDoneLater, kDoneLater, kDone};
    ASSERT_EQ(blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(blocks[i], expected[i]) << i;
    }
    EXPECT_EQ(std::vector<BlockInfo>(blocks.begin(), blocks.end()), expected);
}

TEST(BlockList, EqualBlocksAreEqualListsWhateverTheAppends) {
    BlockList inRuns;
    inRuns.Append(kDone, 3);
    inRuns.Append(kMissing, 2);
    const BlockList oneByOne = {kDone, kDone, kDone, kMissing, kMissing};
    EXPECT_EQ(inRuns, oneByOne);
    // The lists differ from inRuns in one way each: where the runs meet at the same total of five,
    // the length of the last run, and the time alone.
    EXPECT_NE(inRuns, BlockList({kDone, kDone, kMissing, kMissing, kMissing}));
    EXPECT_NE(inRuns, BlockList({kDone, kDone, kDone, kMissing}));
    EXPECT_NE(inRuns, BlockList({kDoneLater, kDoneLater, kDoneLater, kMissing, kMissing}));
}

TEST(BlockList, ClearCopyAndMove) {
    BlockList blocks = {kDone, kMissing};
    const BlockList copy = blocks;
    BlockList moved = std::move(blocks);
    EXPECT_EQ(copy, moved);
    // The copy must keep its own runs when the moved list is cleared and filled again.
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.size(), 0u);
    moved.push_back(kMissing);
    EXPECT_EQ(RunsText(moved), "n5x1");  // nothing of the cleared runs left to merge with
    EXPECT_EQ(RunsText(copy), "D5x1 n5x1");
}

}  // namespace
