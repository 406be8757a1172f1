/*
 * Builds resume records from boxes made by MakeTorrentBox and checks the resulting JSON key by
 * key: progress, per-file lists, ratio and speed limits, and plain fields. Each test changes the
 * few box fields it is about and leaves the rest as the helper set them. The last test sends a
 * whole record through the bencode writer and compares the exact bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/BencodeCodec.h"
#include "support/FakeBoxIterator.h"
#include "transmission/ResumeRecord.h"

namespace {

// Replaces the helper's blocks with one per character of doneBits. The short hash will do, since
// the record has no key for it and the builder does not refuse it.
Box BoxWithBlocks(std::uint32_t blockSize, const std::string& doneBits) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.blockSize = blockSize;
    box.blocks.clear();
    for (const char bit : doneBits) {
        Box::BlockInfo block;
        block.isDone = bit == '1';
        box.blocks.push_back(block);
    }
    return box;
}

struct ProgressCase {
    std::uint32_t blockSize;
    std::string doneBits;  // one character per block, '1' for done
    std::string blocks;    // expected "blocks"
    // Whether "have" is expected. It goes with "blocks" being "all", which a torrent with no
    // blocks gets too.
    bool haveAll;
};

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, BlocksAndHave) {
    const ProgressCase& c = GetParam();
    const Json::Value progress =
        BuildResumeRecord(BoxWithBlocks(c.blockSize, c.doneBits))["progress"];
    EXPECT_EQ(progress["blocks"].asString(), c.blocks);
    EXPECT_EQ(progress.isMember("have"), c.haveAll);
    if (c.haveAll) {
        EXPECT_EQ(progress["have"].asString(), "all");
    }
    EXPECT_TRUE(progress["time-checked"].isArray());
}

// A block takes one bit per 16384 bytes. With 16384, "10110" is 1011 0000, or B0. With 32768 each
// bit is doubled to 11 00 11 11 00, which fills CF and leaves two zero bits for the second byte.
// With 65536, "01" is 0000 1111, or 0F. Strings that contain a zero byte are given with their
// length, or they would end there.
INSTANTIATE_TEST_SUITE_P(
    BitFields, ProgressTest,
    testing::Values(ProgressCase{16384, "10110", "\xB0", false},
                    ProgressCase{32768, "10110", std::string("\xCF\x00", 2), false},
                    ProgressCase{16384, "000000001", std::string("\x00\x80", 2), false},
                    ProgressCase{16384, "10000001", "\x81", false},  // exactly one byte
                    ProgressCase{65536, "01", "\x0F", false}, ProgressCase{16384, "", "all", true},
                    ProgressCase{16384, "111", "all", true},
                    ProgressCase{16384, "000", "none", false},
                    // A block size of 0 gives no bits: "none", never the empty string.
                    ProgressCase{0, "10", "none", false}, ProgressCase{0, "", "all", true}));

// The bit field as Transmission defines it, one bit at a time: bitsPerBlock bits per block, most
// significant bit first, the last byte filled up with zero bits.
std::string BitByBit(const std::string& doneBits, std::uint32_t bitsPerBlock) {
    // Rounds up to whole bytes: 9 blocks of one bit need (9 + 7) / 8 = 2.
    std::string bytes((doneBits.size() * bitsPerBlock + 7) / 8, '\0');
    std::size_t bit = 0;
    for (const char done : doneBits) {
        // The position moves on for blocks that are not done as well; their bits are zero already.
        for (std::uint32_t i = 0; i < bitsPerBlock; ++i, ++bit) {
            if (done == '1') {
                // Bit 9, for example, is in byte 1 under the mask 0x80 >> 1 = 0x40.
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (0x80 >> (bit % 8)));
            }
        }
    }
    return bytes;
}

// Alternating runs of 1 to 40 blocks (seeded: the same each time), whose edges fall at every bit
// offset of a byte, for bit counts per block that divide a byte, fill it or cross it.
TEST(ResumeRecordTest, BitFieldOfRunsMatchesTheBitByBitDefinition) {
    std::mt19937 random(8);
    for (const std::uint32_t bitsPerBlock : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 16u, 17u}) {
        for (int trial = 0; trial < 20; ++trial) {
            // A run of done blocks comes next, so the result cannot be "none" either and is a real
            // bit field.
            std::string doneBits = "0";  // never all done
            // The last run can carry the length to anything from 300 to 339, so the final byte is
            // filled to varying degrees.
            while (doneBits.size() < 300) {
                const char done = doneBits.back() == '1' ? '0' : '1';
                doneBits.append(std::uniform_int_distribution<std::size_t>(1, 40)(random), done);
            }
            const Json::Value progress =
                BuildResumeRecord(BoxWithBlocks(bitsPerBlock * 16384, doneBits))["progress"];
            EXPECT_EQ(progress["blocks"].asString(), BitByBit(doneBits, bitsPerBlock))
                << bitsPerBlock << " bits per block, blocks " << doneBits;
        }
    }
}

// Unknown completion is never written as complete, whatever the blocks say; the file times stay.
TEST(ResumeRecordTest, UnknownCompletionIsNone) {
    // No blocks and "111" are the inputs that would give "all" if completion were known.
    for (const std::string& bits : {std::string(), std::string("111"), std::string("10")}) {
        Box box = BoxWithBlocks(16384, bits);
        box.completionUnknown = true;
        box.files.assign(2, Box::FileInfo());
        box.files[1].lastCheckedTime = 7;
        const Json::Value progress = BuildResumeRecord(box)["progress"];
        // The full list of keys shows that "have" is absent.
        EXPECT_EQ(progress.getMemberNames(), (std::vector<std::string>{"blocks", "time-checked"}))
            << bits;
        EXPECT_EQ(progress["blocks"].asString(), "none") << bits;
        ASSERT_EQ(progress["time-checked"].size(), 2u) << bits;
        EXPECT_EQ(progress["time-checked"][0].asInt64(), 0) << bits;
        EXPECT_EQ(progress["time-checked"][1].asInt64(), 7) << bits;
    }
}

TEST(ResumeRecordTest, BlockSizeNotMultipleOf16KIsRefusedEvenWithoutBlocks) {
    // 8192 divides 16K but is no multiple of it, and 16385 and 16383 lie one byte to either side.
    for (const std::uint32_t blockSize : {16384u + 1, 8192u, 16383u}) {
        for (const std::string& bits : {std::string(), std::string("10")}) {
            try {
                BuildResumeRecord(BoxWithBlocks(blockSize, bits));
                // Reached when nothing was thrown, as the test would otherwise pass without having
                // checked a thing.
                ADD_FAILURE() << "block size " << blockSize << " accepted";
            } catch (const std::exception& error) {
                EXPECT_STREQ(error.what(), "Block size is not multiple of 16K");
            }
        }
    }
}

TEST(ResumeRecordTest, FourteenKeysOfTheRightKinds) {
    Box box = MakeTorrentBox("example data", "0123456789abcdef");
    box.addedTime = -5;
    box.completedTime = 1700000000;
    // The largest unsigned value would turn negative if it went through a signed 64-bit number.
    box.downloadedBytes = std::numeric_limits<std::uint64_t>::max();
    box.uploadedBytes = 7;
    box.corruptedBytes = 3;
    box.isPaused = true;
    const Json::Value record = BuildResumeRecord(box);
    // JsonCpp returns the names sorted, so the expected list is in alphabetical order. An
    // additional key fails the test just as a missing one does.
    EXPECT_EQ(record.getMemberNames(),
              (std::vector<std::string>{"added-date", "corrupt", "destination", "dnd", "done-date",
                                        "downloaded", "name", "paused", "priority", "progress",
                                        "ratio-limit", "speed-limit-down", "speed-limit-up",
                                        "uploaded"}));
    // Comparing two Json::Value objects takes in the stored type as well as the number, so the
    // dates must be signed and the byte count unsigned.
    EXPECT_EQ(record["added-date"], Json::Value(Json::Int64(-5)));
    EXPECT_EQ(record["done-date"], Json::Value(Json::Int64(1700000000)));
    EXPECT_EQ(record["downloaded"], Json::Value(std::numeric_limits<Json::UInt64>::max()));
    EXPECT_EQ(record["uploaded"].asUInt64(), 7u);
    EXPECT_EQ(record["corrupt"].asUInt64(), 3u);
    EXPECT_EQ(record["destination"].asString(), "/data");
    EXPECT_EQ(record["name"].asString(), "example data");
    // Bencode has no boolean type, so the flag has to be the integer 1.
    ASSERT_TRUE(record["paused"].isIntegral());
    EXPECT_FALSE(record["paused"].isBool());
    EXPECT_EQ(record["paused"].asInt(), 1);
}

TEST(ResumeRecordTest, NoFilesGiveEmptyLists) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.files.clear();
    const Json::Value record = BuildResumeRecord(box);
    for (const Json::Value& list :
         {record["dnd"], record["priority"], record["progress"]["time-checked"]}) {
        // A missing key would read as null, whose size is 0 too, so the size alone would not show
        // that the list was written.
        EXPECT_TRUE(list.isArray());
        EXPECT_EQ(list.size(), 0u);
    }
}

TEST(ResumeRecordTest, PerFileListsFollowFiles) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    // 10 and 9 lie on the two sides of the step from 1 to 0, and -10 already gives -1.
    const std::vector<std::int32_t> priorities = {20, 10, 9, 0, -10, -20};
    box.files.assign(priorities.size(), Box::FileInfo());
    for (std::size_t i = 0; i < priorities.size(); ++i) {
        box.files[i].priority = priorities[i];
        // Files 1, 3 and 5 are marked, so a list in the wrong order would show.
        box.files[i].doNotDownload = i % 2 == 1;
        box.files[i].lastCheckedTime = 1000 + static_cast<std::int64_t>(i);
    }
    const Json::Value record = BuildResumeRecord(box);
    const std::vector<int> expectedPriority = {1, 1, 0, 0, -1, -1};
    ASSERT_EQ(record["priority"].size(), priorities.size());
    ASSERT_EQ(record["dnd"].size(), priorities.size());
    ASSERT_EQ(record["progress"]["time-checked"].size(), priorities.size());
    for (Json::ArrayIndex i = 0; i < priorities.size(); ++i) {
        EXPECT_EQ(record["priority"][i].asInt(), expectedPriority[i]) << "file " << i;
        EXPECT_EQ(record["dnd"][i].asInt(), i % 2 == 1 ? 1 : 0) << "file " << i;
        EXPECT_EQ(record["progress"]["time-checked"][i].asInt64(), 1000 + i) << "file " << i;
    }
    // None of the files has a path of its own, so the list of names is left out.
    EXPECT_FALSE(record.isMember("files"));
}

TEST(ResumeRecordTest, FilesListedOnlyWithARenamedFile) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.files.assign(3, Box::FileInfo());
    EXPECT_FALSE(BuildResumeRecord(box).isMember("files"));
    // One renamed file brings in an entry for all three, with "" for the others, because a file is
    // identified by its position in the list.
    box.files[1].path = "t/new name.txt";
    const Json::Value files = BuildResumeRecord(box)["files"];
    ASSERT_TRUE(files.isArray());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].asString(), "");
    EXPECT_EQ(files[1].asString(), "t/new name.txt");
    EXPECT_EQ(files[2].asString(), "");
}

// A limit as set in the box, with the mode number and the text expected for it.
struct RatioCase {
    Box::LimitMode mode;
    double value;
    int ratioMode;
    std::string text;
};

TEST(ResumeRecordTest, RatioLimit) {
    // Enabled gives 1, Disabled 2 and UseGlobal 0, and a mode outside these three is treated like
    // Disabled. The value is written whatever the mode is, rounded to six decimals: 0.1234567
    // becomes 0.123457.
    const std::vector<RatioCase> cases = {
        {Box::LimitMode::Enabled, 2.0, 1, "2.000000"},
        {Box::LimitMode::Disabled, 0.0, 2, "0.000000"},
        {Box::LimitMode::UseGlobal, 1.5, 0, "1.500000"},
        {Box::LimitMode::Enabled, 0.1234567, 1, "0.123457"},
        {static_cast<Box::LimitMode>(7), 12345.5, 2, "12345.500000"},
    };
    for (const RatioCase& c : cases) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        box.ratioLimit = {c.mode, c.value};
        const Json::Value ratio = BuildResumeRecord(box)["ratio-limit"];
        EXPECT_EQ(ratio["ratio-mode"].asInt(), c.ratioMode) << c.value;
        // Bencode has no floating-point type, so the ratio is stored as text.
        ASSERT_TRUE(ratio["ratio-limit"].isString()) << c.value;
        EXPECT_EQ(ratio["ratio-limit"].asString(), c.text);
    }
}

// A global locale that writes "," as the decimal point and groups thousands.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with the value 3, not the digit, which means groups of three.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ResumeRecordTest, RatioTextIgnoresTheGlobalLocale) {
    // The locale takes ownership of the facet and deletes it, so the new needs no delete here.
    // Under this locale a plain stream would write 1234.5 as "1.234,500000".
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.ratioLimit = {Box::LimitMode::Enabled, 1234.5};
    const std::string text = BuildResumeRecord(box)["ratio-limit"]["ratio-limit"].asString();
    // Put back before the check, so that later tests in the same process do not run under the
    // comma locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "1234.500000");
}

// A limit as set in the box, with the bytes per second and the two flags expected in the record.
struct SpeedCase {
    Box::LimitMode mode;
    double value;
    std::int64_t bps;
    int useGlobal;
    int useLimit;
};

TEST(ResumeRecordTest, SpeedLimitsInBothDirections) {
    // A double holds this value exactly, so its case tests the upper bound itself.
    const double int32Max = std::numeric_limits<std::int32_t>::max();
    // The fraction is cut off toward zero: 500.9 gives 500 and -1.9 gives -1. The global flag is 0
    // for Disabled alone, and the limit flag is 1 for Enabled alone.
    const std::vector<SpeedCase> cases = {
        {Box::LimitMode::Enabled, 500.0, 500, 1, 1},
        {Box::LimitMode::UseGlobal, 500.9, 500, 1, 0},
        {Box::LimitMode::Disabled, 0.0, 0, 0, 0},
        {Box::LimitMode::Enabled, -1.9, -1, 1, 1},
        {Box::LimitMode::Enabled, int32Max, INT32_MAX, 1, 1},
        // Beyond the signed 32-bit range the value is clamped to it, NaN gives 0.
        {Box::LimitMode::Enabled, 3e9, INT32_MAX, 1, 1},
        {Box::LimitMode::Enabled, -3e9, INT32_MIN, 1, 1},
        {Box::LimitMode::Enabled, INFINITY, INT32_MAX, 1, 1},
        {Box::LimitMode::Enabled, NAN, 0, 1, 1},
    };
    for (const SpeedCase& c : cases) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        box.downloadSpeedLimit = {c.mode, c.value};
        box.uploadSpeedLimit = {c.mode, c.value};
        const Json::Value record = BuildResumeRecord(box);
        for (const char* key : {"speed-limit-down", "speed-limit-up"}) {
            const Json::Value& speed = record[key];
            EXPECT_EQ(speed["speed-Bps"].asInt64(), c.bps) << key << " " << c.value;
            EXPECT_EQ(speed["use-global-speed-limit"].asInt(), c.useGlobal)
                << key << " " << c.value;
            EXPECT_EQ(speed["use-speed-limit"].asInt(), c.useLimit) << key << " " << c.value;
        }
    }
}

// The two directions get different modes and values, so a mix-up that equal limits would hide
// shows here. A disabled limit still keeps its number, 200.
TEST(ResumeRecordTest, DirectionsAreIndependent) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.downloadSpeedLimit = {Box::LimitMode::Enabled, 100.0};
    box.uploadSpeedLimit = {Box::LimitMode::Disabled, 200.0};
    const Json::Value record = BuildResumeRecord(box);
    EXPECT_EQ(record["speed-limit-down"]["speed-Bps"].asInt(), 100);
    EXPECT_EQ(record["speed-limit-down"]["use-speed-limit"].asInt(), 1);
    EXPECT_EQ(record["speed-limit-up"]["speed-Bps"].asInt(), 200);
    EXPECT_EQ(record["speed-limit-up"]["use-global-speed-limit"].asInt(), 0);
}

TEST(ResumeRecordTest, NameIsCopiedWithItsBytes) {
    // The length of 4 keeps the bytes after the NUL. The last byte, 0xFF, cannot occur in UTF-8,
    // so a conversion of the text would change the name.
    const std::string name("a\0b\xFF", 4);
    const Json::Value record = BuildResumeRecord(MakeTorrentBox(name, "0123456789abcdef"));
    EXPECT_EQ(record["name"].asString(), name);
}

// The record as the bencode writer puts it in the file: keys sorted, the ratio as text.
TEST(ResumeRecordTest, EncodesToTransmissionsResumeFile) {
    Box box = MakeTorrentBox("a", "0123456789abcdef");
    box.addedTime = 100;
    box.savePath = "/d";
    box.files[0].lastCheckedTime = 5;
    // No blocks count as all done, which gives the "all" in both "blocks" and "have" below.
    box.blocks.clear();
    std::ostringstream out;
    BencodeCodec().Encode(out, BuildResumeRecord(box));
    // The keys inside the nested dictionaries are sorted too. The limits are left as the helper
    // set them and come out as mode 0 for the ratio and as the global flag without a limit for
    // both speeds.
    EXPECT_EQ(out.str(),
              "d10:added-datei100e7:corrupti0e11:destination2:/d3:dndli0ee9:done-datei0e"
              "10:downloadedi0e4:name1:a6:pausedi0e8:priorityli0ee"
              "8:progressd6:blocks3:all4:have3:all12:time-checkedli5eee"
              "11:ratio-limitd11:ratio-limit8:0.00000010:ratio-modei0ee"
              "16:speed-limit-downd9:speed-Bpsi0e22:use-global-speed-limiti1e"
              "15:use-speed-limiti0ee"
              "14:speed-limit-upd9:speed-Bpsi0e22:use-global-speed-limiti1e"
              "15:use-speed-limiti0ee"
              "8:uploadedi0ee");
}

}  // namespace
