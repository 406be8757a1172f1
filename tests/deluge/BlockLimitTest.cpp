#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DelugeTestSupport.h"
#include "MemoryFileProvider.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "support/Bdecoded.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

using namespace std::string_literals;

const std::uint32_t S = 16384;
const std::uint64_t kMaxBlocks = std::uint64_t{1} << 30;

// One torrent "t" of one file of length bytes, whose fast-resume entry flags pieces of
// blocksPerPiece blocks each (all done if only their number is given).
class BlockLimit : public ::testing::Test {
protected:
    MemoryFileProvider provider;

    Box Read(std::uint64_t length, std::size_t pieces, std::uint64_t blocksPerPiece) {
        return Read(length, std::string(pieces, '\1'), blocksPerPiece);
    }

    Box Read(std::uint64_t length, const std::string& pieces, std::uint64_t blocksPerPiece) {
        Json::Value torrent;
        torrent["info"]["name"] = "huge";
        torrent["info"]["length"] = static_cast<Json::UInt64>(length);
        const std::string id = InfoHashOf(torrent);
        provider.files["/config/state/" + id + ".torrent"] = Bencode(torrent);
        Json::Value resume;
        resume["pieces"] = pieces;
        resume["blocks per piece"] = static_cast<Json::UInt64>(blocksPerPiece);
        Json::Value fastResume;
        fastResume[id] = Bencode(resume);
        Json::Value state;
        state["torrents"][0]["torrent_id"] = id;
        state["torrents"][0]["save_path"] = "/data";
        state["torrents"][0]["file_priorities"][0] = 1;
        DelugeTorrentStateIterator iterator("/config/state", DecodePickle(Pickle(state)),
                                            DecodeBencode(Bencode(fastResume)), {}, provider);
        Box box;
        EXPECT_TRUE(iterator.Next(box));
        return box;
    }
};

TEST_F(BlockLimit, TinyFastResumeDataCannotClaimHugeBlockMaps) {
    // Four pieces of 2^31 + 1 blocks, bounded by a payload of one byte more than the limit's
    // blocks: one block too many.
    try {
        Read(kMaxBlocks * S + 1, 4, (std::uint64_t{1} << 31) + 1);
        FAIL() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "1073741825 blocks, more than the 1073741824 supported");
    }
}

TEST_F(BlockLimit, AsManyBlocksAsTheLimitCostOneRun) {
    const Box box = Read(kMaxBlocks * S, 4, (std::uint64_t{1} << 31) + 1);
    EXPECT_EQ(box.blocks.size(), kMaxBlocks);
    EXPECT_EQ(box.blocks.Runs().size(), 1u);
    EXPECT_EQ(Bdecode(BuildResumeRecord(box))["progress"]["blocks"].bytes, "all");
}

// 1 TiB in 2^16 pieces of 16 MiB: the walk appends a run per change of piece flags, and the
// resume record's bit field (1024 bits a piece) comes out of those runs byte for byte.
TEST_F(BlockLimit, HugePayloadWalksInRuns) {
    const std::size_t pieceCount = std::size_t{1} << 16;
    std::string pieces(pieceCount, '\1');
    pieces[0] = pieces[pieceCount / 2] = pieces[pieceCount - 1] = '\0';
    const Box box = Read(std::uint64_t{1} << 40, pieces, 1024);
    EXPECT_EQ(box.blocks.size(), std::uint64_t{1} << 26);
    EXPECT_EQ(box.blocks.Runs().size(), 5u);
    EXPECT_FALSE(box.blocks[1023].isDone);
    EXPECT_TRUE(box.blocks[1024].isDone);

    const std::string bits = Bdecode(BuildResumeRecord(box))["progress"]["blocks"].bytes;
    ASSERT_EQ(bits.size(), std::size_t{1} << 23);
    const std::size_t pieceBytes = 1024 / 8;
    std::string expected(bits.size(), '\xFF');
    for (const std::size_t piece : {std::size_t{0}, pieceCount / 2, pieceCount - 1}) {
        expected.replace(piece * pieceBytes, pieceBytes, pieceBytes, '\0');
    }
    EXPECT_TRUE(bits == expected);  // not printed: 8 MiB
    EXPECT_EQ(bits.substr(pieceBytes - 1, 2), "\0\xFF"s);
    EXPECT_EQ(bits.substr(bits.size() - pieceBytes - 1, 2), "\xFF\0"s);
}

TEST_F(BlockLimit, PieceClaimsBeyondThePayloadCostNothing) {
    EXPECT_EQ(Read(3 * S, 1, std::numeric_limits<std::uint32_t>::max()).blocks.size(), 3u);
    EXPECT_EQ(Read(std::uint64_t{1} << 50, 1000, 1024).blocks.size(), 1024000u);
}

}  // namespace
