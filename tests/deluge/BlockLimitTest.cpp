#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryFileProvider.h"
#include "codec/BencodeCodec.h"
#include "deluge/DelugeConversions.h"
#include "deluge/DelugeTorrentStateIterator.h"

namespace {

using namespace std::string_literals;

const std::uint32_t S = 16384;
const std::uint64_t kMaxBlocks = std::uint64_t{1} << 26;

Box::FileInfo File(std::uint64_t length) {
    Box::FileInfo file;
    file.length = length;
    return file;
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

std::string Bencode(const Json::Value& value) {
    std::ostringstream bytes;
    BencodeCodec().Encode(bytes, value);
    return bytes.str();
}

// One torrent "t" of one file of length bytes, whose fast-resume entry flags pieces pieces of
// blocksPerPiece blocks each.
class BlockLimit : public ::testing::Test {
protected:
    MemoryFileProvider provider;

    Box Read(std::uint64_t length, std::size_t pieces, std::uint64_t blocksPerPiece) {
        Json::Value torrent;
        torrent["info"]["name"] = "huge";
        torrent["info"]["length"] = static_cast<Json::UInt64>(length);
        provider.files["/config/state/t.torrent"] = Bencode(torrent);
        Json::Value resume;
        resume["pieces"] = std::string(pieces, '\1');
        resume["blocks per piece"] = static_cast<Json::UInt64>(blocksPerPiece);
        auto fastResume = std::make_unique<Json::Value>();
        (*fastResume)["t"] = Bencode(resume);
        auto state = std::make_unique<Json::Value>();
        (*state)["torrents"][0]["torrent_id"] = "t";
        (*state)["torrents"][0]["file_priorities"][0] = 1;
        DelugeTorrentStateIterator iterator("/config/state", std::move(fastResume),
                                            std::move(state), provider);
        Box box;
        EXPECT_TRUE(iterator.Next(box));
        return box;
    }
};

TEST_F(BlockLimit, TinyFastResumeDataCannotClaimHugeBlockMaps) {
    const std::uint64_t pebibyte = std::uint64_t{1} << 50;
    try {
        Read(pebibyte, 1, kMaxBlocks + 1);
        FAIL() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Torrent t: 67108865 blocks, more than the 67108864 supported");
    }
}

TEST_F(BlockLimit, PieceClaimsBeyondThePayloadCostNothing) {
    EXPECT_EQ(Read(3 * S, 1, std::numeric_limits<std::uint32_t>::max()).blocks.size(), 3u);
    EXPECT_EQ(Read(std::uint64_t{1} << 50, 1000, 1024).blocks.size(), 1024000u);
}

}  // namespace
