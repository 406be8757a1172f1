#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "libtorrent/Pieces.h"
#include "libtorrent/ResumeFormat.h"
#include "libtorrent/ResumeWriter.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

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

PartialPiece Partial(std::uint64_t piece, std::string_view bitmask, bool lowBitFirst = false) {
    return PartialPiece{piece, bitmask, lowBitFirst};
}

// The bit orders of "unfinished": libtorrent 2.0.11 wrote "\xb0" for blocks 0, 2 and 3 of a piece
// of 4 (lt.write_resume_data with unfinished_pieces {1: [True, False, True, True]}); libtorrent
// 0.16 to 1.1, which still record "blocks per piece", put block 0 in the lowest bit.
TEST(PartialPiece, BitOrderFollowsTheLibtorrentVersion) {
    const struct {
        bool lowBitFirst;
        std::string bitmask;
        std::string blocks;  // the first 12
    } cases[] = {
        {false, "\xb0", "DnDDnnnnnnnn"},     {true, "\x0d", "DnDDnnnnnnnn"},
        {false, "\x01\x80", "nnnnnnnDDnnn"}, {true, "\x80\x01", "nnnnnnnDDnnn"},
        {false, "", "nnnnnnnnnnnn"},
    };
    for (const auto& c : cases) {
        const PartialPiece partial = Partial(0, c.bitmask, c.lowBitFirst);
        std::string blocks;
        for (std::uint64_t block = 0; block < 12; ++block) {
            blocks += partial.HasBlock(block) ? 'D' : 'n';
        }
        EXPECT_EQ(blocks, c.blocks) << c.lowBitFirst;
    }
}

TEST(WalkBlocks, PartialPiecesGiveTheirBlocks) {
    struct Case {
        const char* what;
        std::vector<Box::FileInfo> files;
        std::string pieces;
        std::uint32_t blocksPerPiece;
        std::vector<PartialPiece> partial;
        std::string blocks;
    };
    const std::vector<Case> cases = {
        {"one partial piece among present ones",
         {File(12 * S)},
         "\1\0\1"s,
         4,
         {Partial(1, "\xb0")},
         "DDDDDnDDDDDD"},
        {"a present piece stays present",
         {File(8 * S)},
         "\1\1"s,
         4,
         {Partial(1, "\x00"sv)},
         "DDDDDDDD"},
        {"bits beyond the piece and pieces beyond the payload count for nothing",
         {File(6 * S)},
         "\0\0"s,
         4,
         {Partial(0, "\xff\xff"), Partial(1, "\xc0"), Partial(9, "\xff")},
         "DDDDDD"},
        {"a bitmask shorter than the piece",
         {File(16 * S)},
         "\0\0"s,
         8,
         {Partial(0, "\xff")},
         "DDDDDDDDnnnnnnnn"},
        {"a partial piece across two files",
         {File(S, 10), File(3 * S, 20)},
         "\0"s,
         4,
         {Partial(0, "\x50")},
         "nDnD"},
        {"old bit order", {File(4 * S)}, "\0"s, 4, {Partial(0, "\x0d", true)}, "DnDD"},
    };
    for (const Case& c : cases) {
        const Box::BlockList blocks = WalkBlocks(c.files, c.pieces, c.blocksPerPiece, S, c.partial);
        EXPECT_EQ(Flags(blocks), c.blocks) << c.what;
    }
    // The blocks of a partial piece carry the earliest time of the files it touches.
    const Box::BlockList blocks =
        WalkBlocks({File(S, 10), File(3 * S, 20)}, "\0"s, 4, S, {Partial(0, "\x50")});
    EXPECT_EQ(Times(blocks), (std::vector<std::int64_t>{10, 10, 10, 10}));
}

// A bitmask costs a step per bit it holds, not per block of the piece it claims.
TEST(WalkBlocks, HugePartialPieceCostsItsBits) {
    const std::uint32_t perPiece = std::uint32_t{1} << 30;
    const Box::BlockList blocks =
        WalkBlocks({File(std::uint64_t{perPiece} * S)}, "\0"s, perPiece, S, {Partial(0, "\xa0")});
    EXPECT_EQ(blocks.size(), perPiece);
    ASSERT_EQ(blocks.Runs().size(), 4u);
    EXPECT_TRUE(blocks[0].isDone);
    EXPECT_FALSE(blocks[1].isDone);
    EXPECT_TRUE(blocks[2].isDone);
    EXPECT_FALSE(blocks[perPiece - 1].isDone);
}

// A two-file torrent of 3 pieces of 32 KiB (2 blocks each) over 40000 + 40000 bytes: the last
// piece is short and holds a single block.
Box TwoFileBox() {
    Box box;
    box.infoHash = "0123456789abcdef0123456789abcdef01234567";
    box.savePath = "/srv/data";
    box.metainfo = "d4:infod4:name9:two filesee";  // only its presence matters here
    box.pieceLength = 32768;
    box.blockSize = S;
    box.files.resize(2);
    box.files[0].length = 40000;
    box.files[1].length = 40000;
    box.blocks.Append({true, 0}, 5);
    return box;
}

std::string Bytes(std::initializer_list<int> pieces) {
    std::string flags;
    for (int piece : pieces) {
        flags.push_back(static_cast<char>(piece));
    }
    return flags;
}

TEST(PieceFlags, PieceIsPresentOnlyWhenAllItsBlocksAre) {
    struct Case {
        const char* what;
        std::function<void(Box&)> change;
        std::string pieces;
    };
    const std::vector<Case> cases = {
        {"every block", [](Box&) {}, Bytes({1, 1, 1})},
        {"second block of piece 0 missing",
         [](Box& b) {
             b.blocks.clear();
             b.blocks.Append({true, 0}, 1);
             b.blocks.Append({false, 0}, 1);
             b.blocks.Append({true, 0}, 3);
         },
         Bytes({0, 1, 1})},
        {"only the short last piece",
         [](Box& b) {
             b.blocks.clear();
             b.blocks.Append({false, 0}, 4);
             b.blocks.Append({true, 0}, 1);
         },
         Bytes({0, 0, 1})},
        {"block list ends inside piece 2",
         [](Box& b) {
             b.blocks.clear();
             b.blocks.Append({true, 0}, 4);
         },
         Bytes({1, 1, 0})},
        {"no blocks recorded", [](Box& b) { b.blocks.clear(); }, Bytes({0, 0, 0})},
        {"blocks twice the piece size",
         [](Box& b) {
             b.blockSize = 65536;
             b.blocks.clear();
             b.blocks.Append({true, 0}, 1);
             b.blocks.Append({false, 0}, 1);
         },
         Bytes({1, 1, 0})},
        {"completion unknown", [](Box& b) { b.completionUnknown = true; }, ""},
        {"no metadata", [](Box& b) { b.metainfo.clear(); }, ""},
    };
    for (const Case& c : cases) {
        Box box = TwoFileBox();
        c.change(box);
        EXPECT_EQ(PieceFlags(box), c.pieces) << c.what;
        EXPECT_EQ(LibtorrentResumeWriter(box).Pieces(), c.pieces) << c.what;  // what it writes
    }
    Box unknown = TwoFileBox();
    unknown.pieceLength = 0;
    EXPECT_EQ(PieceFlags(unknown), "");
}

TEST(PieceFlags, FinishedWhenEveryWantedPieceIsPresent) {
    Box box = TwoFileBox();
    EXPECT_TRUE(IsFinished(box, Bytes({1, 1, 1})));
    EXPECT_FALSE(IsFinished(box, Bytes({1, 1, 0})));
    EXPECT_TRUE(IsFinished(box, Bytes({3, 1, 1})));  // bit 0 is what counts
    box.files[1].doNotDownload = true;               // bytes 40000 on: pieces 1 and 2
    EXPECT_TRUE(IsFinished(box, Bytes({1, 1, 0})));
    EXPECT_FALSE(IsFinished(box, Bytes({1, 0, 0})));  // piece 1 also holds bytes of file 0
    EXPECT_FALSE(IsFinished(box, Bytes({1})));        // too few pieces
    EXPECT_FALSE(IsFinished(box, ""));
}

// What the walk reads, PieceFlags gives back: a present piece stays present, a partial one
// stays absent.
TEST(PieceFlags, ReverseOfTheWalk) {
    Box box = TwoFileBox();
    const std::string pieces = Bytes({1, 0, 1});
    box.blocks = WalkBlocks(box.files, pieces, 2, S, {Partial(1, "\x80")});
    EXPECT_EQ(Flags(box.blocks), "DDDnD");
    EXPECT_EQ(PieceFlags(box), pieces);
}

TEST(CountBlocks, AgreesWithTheWalk) {
    struct Case {
        std::vector<std::uint64_t> lengths;
        std::string pieces;
        std::uint32_t blocksPerPiece;
    };
    const Case cases[] = {
        {{6 * S + 100}, "\1\0"s, 4},
        {{S / 2, 2 * S}, "\1\1", 2},
        {{S, 0, S}, "\1\0"s, 1},
        {{S}, "\1\1\1\1", 1},
        {{5 * S}, "\1", 2},
        {{}, "\1\1", 3},
        {{7 * S}, "", 3},
        {{3 * S}, "\1\1", 0},
        {{1, 1, 1}, "\1", 1},
    };
    for (const Case& c : cases) {
        std::vector<Box::FileInfo> files;
        for (const std::uint64_t length : c.lengths) {
            files.push_back(File(length));
        }
        EXPECT_EQ(CountBlocks(files, c.pieces.size(), c.blocksPerPiece, S),
                  WalkBlocks(files, c.pieces, c.blocksPerPiece, S).size())
            << c.pieces.size() << " pieces of " << c.blocksPerPiece << " blocks";
    }
}

TEST(CountBlocks, HugeClaimsDoNotOverflow) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint32_t mostPerPiece = std::numeric_limits<std::uint32_t>::max();
    // The lengths add up beyond 2^64: the count saturates instead of wrapping round.
    EXPECT_EQ(CountBlocks({File(most), File(most)}, 1, mostPerPiece, S), mostPerPiece);
    EXPECT_EQ(CountBlocks({File(most)}, most, mostPerPiece, S), most / S + 1);
    // A huge piece claim is bounded by the payload.
    EXPECT_EQ(CountBlocks({File(2 * S)}, 1000, mostPerPiece, S), 2u);
}

}  // namespace
