#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbittorrent/QBittorrentSourcePieces.h"

namespace {

const std::uint32_t kBlock = 16384;
const std::uint64_t kPiece = 2 * kBlock;

// "1" a done block, "0" one that is not; blocks of the same piece may be grouped with spaces.
Box::BlockList Blocks(const std::string& text) {
    Box::BlockList blocks;
    for (const char c : text) {
        if (c != ' ') {
            blocks.push_back({c == '1', 7});
        }
    }
    return blocks;
}

std::string Text(const Box::BlockList& blocks) {
    std::string text;
    for (const BlockInfo& block : blocks) {
        EXPECT_EQ(block.lastCheckedTime, 7);  // kept on the blocks dropped too
        text += block.isDone ? '1' : '0';
    }
    return text;
}

struct File {
    std::uint64_t length;
    bool skipped;
};

Box MakeBox(const std::vector<File>& files, const std::string& blocks,
            std::uint64_t pieceLength = kPiece) {
    Box box;
    box.pieceLength = pieceLength;
    box.blockSize = kBlock;
    for (const File& file : files) {
        Box::FileInfo info;
        info.length = file.length;
        info.doNotDownload = file.skipped;
        box.files.push_back(info);
    }
    box.blocks = Blocks(blocks);
    return box;
}

struct Case {
    const char* name;
    std::vector<File> files;
    const char* blocks;
    const char* dropped;  // blocks after DropPiecesOfSkippedFiles
    bool complete;        // HasEveryWantedByte before
};

class SkippedFilePieces : public testing::TestWithParam<Case> {};

TEST_P(SkippedFilePieces, DropsEveryPieceASkippedFileHasBytesIn) {
    Box box = MakeBox(GetParam().files, GetParam().blocks);
    EXPECT_EQ(HasEveryWantedByte(box), GetParam().complete);
    DropPiecesOfSkippedFiles(box);
    EXPECT_EQ(Text(box.blocks), Text(Blocks(GetParam().dropped)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SkippedFilePieces,
    testing::Values(
        Case{"NothingSkipped", {{20000, false}, {50000, false}}, "11 11 1", "11 11 1", true},
        // 20000 skipped bytes share piece 0 with the wanted file after them.
        Case{"SharedFirstPiece", {{20000, true}, {50000, false}}, "11 11 1", "00 11 1", true},
        // 10000..80000 reach into pieces 0, 1 and 2: every piece goes.
        Case{"SpanningPieces",
             {{10000, false}, {70000, true}, {10000, false}},
             "11 11 11",
             "00 00 00",
             true},
        Case{"AdjacentSkippedFiles",
             {{30000, true}, {10000, true}, {60000, false}},
             "11 11 11 1",
             "00 00 11 1",
             true},
        Case{"EmptySkippedFile",
             {{32768, false}, {0, true}, {32768, false}},
             "11 11",
             "11 11",
             true},
        Case{"PartialPieces", {{90000, false}, {10000, true}}, "10 10 10 1", "10 10 00 0", false},
        // The skipped file's blocks are not there: the wanted ones are, so it has finished.
        Case{"SkippedNotDownloaded", {{32768, false}, {32768, true}}, "11 00", "11 00", true},
        // A list that ends early: the rest is not present.
        Case{"ShortList", {{32768, false}, {32768, false}}, "11 1", "11 1", false},
        Case{"SkippedBeyondTheList", {{32768, false}, {32768, true}}, "11", "11", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkippedFilePieces, PiecesOfPartBlocksAreLeftAlone) {
    Box box = MakeBox({{20000, true}, {50000, false}}, "1111111", kBlock / 2);
    DropPiecesOfSkippedFiles(box);
    EXPECT_EQ(Text(box.blocks), "1111111");
}

TEST(SkippedFilePieces, NoTorrentWithoutMetadataOrKnownCompletionHasFinished) {
    EXPECT_FALSE(HasEveryWantedByte(Box()));
    Box unknown = MakeBox({{32768, false}}, "");
    unknown.completionUnknown = true;
    EXPECT_FALSE(HasEveryWantedByte(unknown));
}

}  // namespace
