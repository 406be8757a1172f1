/*
 * Tests a list of blocks that is stored as runs of equal blocks but has to behave like a plain
 * sequence of them. RunsText makes the stored runs visible, so the tests can check both how
 * appends merge and what index, iterators and equality show to a user. The last test builds random
 * lists in several ways and compares them with a std::vector of the same blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/BlockList.h"

namespace {

// The three differ from one another by as little as possible: kMissing from kDone in the flag
// alone, kDoneLater in the time alone. Either difference must be enough to keep two runs apart.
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
    // 2^40 blocks could not be held one by one, so this passes only if a run costs the same
    // whatever its length. It also needs a count wider than 32 bits.
    blocks.Append(kMissing, std::uint64_t{1} << 40);
    // Equal to the first run but not next to it, so it starts a new one.
    blocks.push_back(kDone);
    // 2 + 1 + 4 blocks merged into the 7 of the first run. With the two single blocks that makes
    // the 9 added to 2^40 below.
    EXPECT_EQ(RunsText(blocks), "D5x7 D6x1 n5x1099511627776 D5x1");
    EXPECT_EQ(blocks.size(), 9 + (std::uint64_t{1} << 40));
    EXPECT_FALSE(blocks.empty());
}

TEST(BlockList, IndexAndIteratorGiveSingleBlocks) {
    // Neighbours merge in the initializer list too: six blocks become four runs.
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
    // Same size and same number of runs, with only the border between them moved by one block. The
    // next two differ in length alone and in the check time alone.
    EXPECT_NE(inRuns, BlockList({kDone, kDone, kMissing, kMissing, kMissing}));
    EXPECT_NE(inRuns, BlockList({kDone, kDone, kDone, kMissing}));
    EXPECT_NE(inRuns, BlockList({kDoneLater, kDoneLater, kDoneLater, kMissing, kMissing}));
}

TEST(BlockList, ClearCopyAndMove) {
    BlockList blocks = {kDone, kMissing};
    const BlockList copy = blocks;
    // The moved-from list is not looked at again. What counts is that the copy made before the
    // move is unaffected by it and by the clear below.
    BlockList moved = std::move(blocks);
    EXPECT_EQ(copy, moved);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.size(), 0u);
    moved.push_back(kMissing);
    EXPECT_EQ(RunsText(moved), "n5x1");  // nothing of the cleared runs left to merge with
    EXPECT_EQ(RunsText(copy), "D5x1 n5x1");
}

// Random lists, each built by appends of random runs from a few blocks, against the plain vector
// of the same blocks: sizes, single blocks by index and by iterator, runs that are merged and
// cover the blocks in order, and equality whichever appends built the list.
TEST(BlockList, MatchesAPlainVectorOfItsBlocks) {
    struct Case {
        const char* what;
        std::vector<BlockInfo> kinds;  // the blocks the runs are drawn from
        // Run lengths are drawn from 0 up to and including this, so 1 gives either nothing or a
        // single block.
        std::uint64_t longestRun;
        int runs;
    };
    const Case cases[] = {
        {"done and missing, single blocks", {kDone, kMissing}, 1, 300},
        {"done and missing, runs", {kDone, kMissing}, 20, 300},
        {"many times taking turns",
         {kDone, kMissing, kDoneLater, {false, 6}, {true, 7}, {false, 8}, {true, -1}, {false, 9}},
         3,
         500},
        {"one kind only", {kMissing}, 5, 40},
    };
    // A fixed seed gives the same lists on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        BlockList list;
        BlockList oneByOne;
        std::vector<BlockInfo> plain;
        for (int i = 0; i < test.runs; ++i) {
            const BlockInfo& info = test.kinds[random() % test.kinds.size()];
            const std::uint64_t count = random() % (test.longestRun + 1);  // 0 adds nothing
            list.Append(info, count);
            // The same blocks three ways: whole runs in list, single blocks in oneByOne, and the
            // plain vector as the reference.
            plain.insert(plain.end(), count, info);
            for (std::uint64_t block = 0; block < count; ++block) {
                oneByOne.push_back(info);
            }
        }
        ASSERT_EQ(list.size(), plain.size());
        EXPECT_EQ(list.empty(), plain.empty());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(list[i], plain[i]) << i;
        }
        EXPECT_EQ(std::vector<BlockInfo>(list.begin(), list.end()), plain);
        std::vector<BlockInfo> fromRuns;
        // Starts without a value, which equals no block, so the first run passes the neighbour
        // check.
        std::optional<BlockInfo> previous;
        for (const BlockList::Run& run : list.Runs()) {
            EXPECT_NE(run.count, 0u);
            EXPECT_NE(previous, std::optional<BlockInfo>(run.info));  // merged with no neighbour
            fromRuns.insert(fromRuns.end(), run.count, run.info);
            previous = run.info;
        }
        EXPECT_EQ(fromRuns, plain);
        EXPECT_EQ(list, oneByOne);
        EXPECT_EQ(BlockList(list), list);
        // An empty list has no last block to drop and no middle one to change.
        if (!plain.empty()) {
            // Filled, cleared and filled again, so that runs surviving the clear would show up as
            // well.
            BlockList shorter = oneByOne;
            shorter.clear();
            // Written as i + 1 < size to leave out the last block without subtracting from an
            // unsigned size.
            for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
                shorter.push_back(plain[i]);
            }
            EXPECT_NE(list, shorter);
            BlockList changed;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                // Flips the flag of the middle block and keeps its time, e.g. block 2 of 5. Size
                // and all other blocks stay equal.
                const bool flip = i == plain.size() / 2;
                changed.push_back(flip ? BlockInfo{!plain[i].isDone, plain[i].lastCheckedTime}
                                       : plain[i]);
            }
            EXPECT_NE(list, changed);
        }
    }
}

}  // namespace
