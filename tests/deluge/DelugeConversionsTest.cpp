#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "deluge/DelugeConversions.h"

namespace {

using namespace std::string_literals;

Box::FileInfo File(std::uint64_t length, std::int64_t lastCheckedTime = 0) {
    Box::FileInfo file;
    file.length = length;
    file.lastCheckedTime = lastCheckedTime;
    return file;
}

// Blocks as text, one letter per block ("D" done, "n" not), for compact expectations.
std::string Flags(const Box::BlockList& blocks) {
    std::string flags;
    for (const Box::BlockInfo& block : blocks) {
        flags += block.isDone ? 'D' : 'n';
    }
    return flags;
}

std::vector<std::int64_t> Times(const Box::BlockList& blocks) {
    std::vector<std::int64_t> times;
    for (const Box::BlockInfo& block : blocks) {
        times.push_back(block.lastCheckedTime);
    }
    return times;
}

const std::uint32_t S = 16384;

// Deluge's pairs of state KiB/s and libtorrent's bytes per second, measured; 0 and below are no
// limit of the torrent's own (Deluge's session limits still apply).
TEST(ToSpeedLimit, ModeAndValueInBytesPerSecond) {
    struct Case {
        double speed;
        Box::LimitMode mode;
        double value;
    };
    const Case cases[] = {
        {-1, Box::LimitMode::UseGlobal, 0.0},
        {-2147483648.0, Box::LimitMode::UseGlobal, 0.0},
        {0, Box::LimitMode::UseGlobal, 0.0},
        {1, Box::LimitMode::Enabled, 1024.0},
        {10, Box::LimitMode::Enabled, 10240.0},
        {50, Box::LimitMode::Enabled, 51200.0},
        {77, Box::LimitMode::Enabled, 78848.0},
        {123.5, Box::LimitMode::Enabled, 126464.0},
        {2048, Box::LimitMode::Enabled, 2097152.0},
        {0.3, Box::LimitMode::Enabled, 307.0},  // rounded to whole bytes
        // Beyond the 32-bit range once multiplied: kept exact.
        {2147483647, Box::LimitMode::Enabled, 2199023254528.0},
    };
    for (const Case& c : cases) {
        const Box::Limit limit = ToSpeedLimit(c.speed);
        EXPECT_EQ(limit.mode, c.mode) << c.speed;
        EXPECT_EQ(limit.value, c.value) << c.speed;
    }
}

struct PriorityCase {
    std::int32_t deluge;
    bool doNotDownload;
    std::int32_t priority;
};

void ExpectPriorities(int pickleProtocol, const std::vector<PriorityCase>& cases) {
    for (const PriorityCase& c : cases) {
        Box::FileInfo file;
        file.priority = 99;
        file.doNotDownload = !c.doNotDownload;
        ApplyFilePriority(c.deluge, pickleProtocol, file);
        EXPECT_EQ(file.doNotDownload, c.doNotDownload) << pickleProtocol << " " << c.deluge;
        EXPECT_EQ(file.priority, c.priority) << pickleProtocol << " " << c.deluge;
    }
}

TEST(ApplyFilePriority, Deluge1Scale) {
    const std::vector<PriorityCase> table = {
        {-3, false, 0}, {-1, false, 0}, {0, true, 0},   {1, false, 0},
        {2, false, 3},  {3, false, 7},  {4, false, 10}, {5, false, 13},
        {6, false, 17}, {7, false, 20}, {8, false, 23},
    };
    ExpectPriorities(0, table);
    ExpectPriorities(1, table);
}

TEST(ApplyFilePriority, Deluge2Scale) {
    const std::vector<PriorityCase> table = {
        {-1, false, 0}, {0, true, 0},  {1, false, -20}, {2, false, -13}, {3, false, -7},
        {4, false, 0},  {5, false, 7}, {6, false, 13},  {7, false, 20},  {8, false, 27},
    };
    ExpectPriorities(2, table);
    ExpectPriorities(5, table);
}

TEST(WalkBlocks, ShortLastPieceRoundsUp) {
    // One file of 6 blocks and 100 bytes, 4 blocks a piece: the second piece has two full
    // blocks and a short one.
    const auto blocks = WalkBlocks({File(6 * S + 100)}, "\1\0"s, 4, S);
    EXPECT_EQ(Flags(blocks), "DDDDnnn");
}

TEST(WalkBlocks, PieceTimeIsEarliestOfItsFiles) {
    // The first piece spans both files; the second starts 1.5 blocks into the second file.
    const auto blocks = WalkBlocks({File(S / 2, 500), File(2 * S, 300)}, "\1\1", 2, S);
    EXPECT_EQ(Flags(blocks), "DDD");
    EXPECT_EQ(Times(blocks), (std::vector<std::int64_t>{300, 300, 300}));
}

TEST(WalkBlocks, PieceStartingAtAFileEndStillVisitsThatFile) {
    const auto blocks = WalkBlocks({File(S, 100), File(S, 200)}, "\1\1", 1, S);
    EXPECT_EQ(Times(blocks), (std::vector<std::int64_t>{100, 100}));
}

TEST(WalkBlocks, EmptyFileEntersTheMinimum) {
    const auto blocks = WalkBlocks({File(S, 100), File(0, 5), File(S, 200)}, "\1\0"s, 1, S);
    EXPECT_EQ(Flags(blocks), "Dn");
    EXPECT_EQ(Times(blocks), (std::vector<std::int64_t>{100, 5}));
}

TEST(WalkBlocks, PiecesLongerOrShorterThanThePayload) {
    EXPECT_EQ(Flags(WalkBlocks({File(2 * S)}, "\1\0\1\1\1"s, 1, S)), "Dn");
    EXPECT_EQ(Flags(WalkBlocks({File(10 * S)}, "\0\1"s, 2, S)), "nnDD");
}

TEST(WalkBlocks, BitZeroMeansDone) {
    // libtorrent flags 1 present, 2 verified: 3 is a piece it has; 2 alone is not.
    EXPECT_EQ(Flags(WalkBlocks({File(5 * S)}, "\3\2\1\0\xff"s, 1, S)), "DnDnD");
}

TEST(WalkBlocks, NoBlocksWithoutPiecesBlocksPerPieceOrFiles) {
    EXPECT_TRUE(WalkBlocks({File(4 * S)}, "", 1, S).empty());
    EXPECT_TRUE(WalkBlocks({File(4 * S)}, "\1\1", 0, S).empty());
    EXPECT_TRUE(WalkBlocks({}, "\1\1", 1, S).empty());
}

TEST(WalkBlocks, FileTimeWithoutResumeTimesIsZero) {
    const auto blocks = WalkBlocks({File(S)}, "\1", 1, S);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lastCheckedTime, 0);
}

// A piece at a time, as the walk was first written: what the runs of equal pieces inside a file
// must add up to.
Box::BlockList WalkPieceByPiece(const std::vector<Box::FileInfo>& files, const std::string& pieces,
                                std::uint32_t blocksPerPiece) {
    Box::BlockList blocks;
    std::size_t file = 0;
    std::uint64_t offset = 0;
    for (const char flags : pieces) {
        std::uint64_t left = static_cast<std::uint64_t>(S) * blocksPerPiece;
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
        blocks.Append(Box::BlockInfo{(flags & 1) != 0, earliest}, blocksPerPiece - left / S);
    }
    return blocks;
}

TEST(WalkBlocks, RunsOfPiecesAgreeWithAPieceAtATime) {
    struct Case {
        std::vector<Box::FileInfo> files;
        std::string pieces;
        std::uint32_t blocksPerPiece;
    };
    const std::vector<Case> cases = {
        // Runs that end inside a file, at its end and at the payload's end.
        {{File(7 * S, 10)}, "\1\1\1\0\0\1\1"s, 1},
        {{File(4 * S, 10), File(4 * S, 20)}, "\1\1\1\1\1\1\1\1"s, 2},
        {{File(5 * S + 7, 30), File(0, 5), File(9 * S, 20), File(S / 3, 40)},
         "\1\1\3\0\2\0\1\1\1\xff"s,
         2},
        // More pieces than the payload holds, and pieces longer than every file.
        {{File(2 * S, 1), File(2 * S, 2)}, "\1\1\1\1\0\1"s, 1},
        {{File(S, 1), File(S, 2), File(S, 3)}, "\1\0"s, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalkBlocks(c.files, c.pieces, c.blocksPerPiece, S),
                  WalkPieceByPiece(c.files, c.pieces, c.blocksPerPiece))
            << Flags(WalkPieceByPiece(c.files, c.pieces, c.blocksPerPiece));
    }
}

TEST(WalkBlocks, HugeBlocksPerPieceDoesNotWrap) {
    // 2^18 blocks of 16 KiB make a 4 GiB piece, beyond 32 bits: the piece still covers the file.
    const auto blocks = WalkBlocks({File(3 * S + 1)}, "\1", 1u << 18, S);
    EXPECT_EQ(Flags(blocks), "DDDD");
}

}  // namespace
