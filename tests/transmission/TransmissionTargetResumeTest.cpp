/*
 * Checks the bencoded resume record that BuildResumeRecord makes from a Box, entry by entry and
 * once byte for byte. A typical test takes a box from MakeTorrentBox, sets the few members it is
 * about, passes it through Record and compares entries of the decoded dictionary. The "blocks" bit
 * field is checked in two ways: against bytes worked out by hand, and against BitByBit, a slow
 * second implementation fed with long runs of blocks. Boxes are built inside the tests, so the
 * tests are independent; the one piece of process-wide state that is changed is the global locale,
 * which its test puts back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "support/Bdecoded.h"
#include "support/FakeBoxIterator.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

// The record as written, read back.
Bdecoded Record(const Box& box) {
    return Bdecode(BuildResumeRecord(box));
}

// Each character of doneBits becomes one block, in order. The list is cleared first so that its
// length is exactly that of doneBits, whatever blocks the helper box came with; an empty string
// therefore means an empty list.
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
    // True where "have" must be present; it goes together with "blocks" being "all".
    bool haveAll;
};

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, BlocksAndHave) {
    const ProgressCase& c = GetParam();
    const Bdecoded progress = Record(BoxWithBlocks(c.blockSize, c.doneBits))["progress"];
    EXPECT_EQ(progress["blocks"].bytes, c.blocks);
    // The key itself has to be missing for an incomplete torrent, so presence is tested apart from
    // the value.
    EXPECT_EQ(progress.Has("have"), c.haveAll);
    if (c.haveAll) {
        EXPECT_EQ(progress["have"].bytes, "all");
    }
    // The list of check times is expected in every case, even where "blocks" is "none".
    EXPECT_EQ(progress["time-checked"].kind, Bdecoded::Kind::List);
}

// A block covers blockSize / 16384 bits. With 16384, "10110" is 1011 0000 = B0; with 32768 each
// character doubles, 1100 1111 0000 0000 = CF 00; with 65536, "01" is 0000 1111 = 0F. Nine blocks
// of one bit need a second byte, of which only the top bit is used: 00 80. Expected strings with a
// zero byte are given an explicit length, because a plain literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    BitFields, ProgressTest,
    testing::Values(ProgressCase{16384, "10110", "\xB0", false},
                    ProgressCase{32768, "10110", std::string("\xCF\x00", 2), false},
                    ProgressCase{16384, "000000001", std::string("\x00\x80", 2), false},
                    ProgressCase{16384, "10000001", "\x81", false},  // exactly one byte
                    ProgressCase{65536, "01", "\x0F", false},
                    // No blocks at all: nothing is on disk.
                    ProgressCase{16384, "", "none", false}, ProgressCase{16384, "111", "all", true},
                    ProgressCase{16384, "000", "none", false},
                    // A block size of 0 gives no bits: "none", never the empty string.
                    ProgressCase{0, "10", "none", false}, ProgressCase{0, "", "none", false}));

// A payload of 40000 + 70000 + 50000 bytes, 10 blocks of 16 KiB: blocks the list does not reach
// are not on disk, so "all" needs a list that reaches the end of the payload.
TEST(TransmissionTargetResumeTest, BlocksTheListDoesNotReachAreAbsent) {
    // The payload is 160000 bytes, which makes 10 bits and so two bytes, however short the list
    // is. "11111" at 16384 gives 1111 1000 0000 0000 = F8 00. At 32768, four blocks set 8 of the
    // 10 bits (FF 00), while five blocks cover 163840 bytes and reach the end. Three blocks of
    // 65536 stand for 12 bits, more than the payload has, and still count as "all".
    const struct {
        std::uint32_t blockSize;
        std::string doneBits;
        std::string blocks;
    } cases[] = {
        {16384, "", "none"},
        {16384, "1111111111", "all"},
        {16384, "11111", std::string("\xF8\x00", 2)},
        {16384, "111111111", std::string("\xFF\x80", 2)},
        {16384, "10", std::string("\x80\x00", 2)},
        {32768, "11111", "all"},
        {32768, "1111", std::string("\xFF\x00", 2)},
        {32768, "1", std::string("\xC0\x00", 2)},
        {65536, "111", "all"},
    };
    for (const auto& c : cases) {
        Box box = BoxWithBlocks(c.blockSize, c.doneBits);
        // Replaces the helper's files, so that the payload length comes from these three alone.
        box.files.assign(3, Box::FileInfo());
        box.files[0].length = 40000;
        box.files[1].length = 70000;
        box.files[2].length = 50000;
        const Bdecoded progress = Record(box)["progress"];
        EXPECT_EQ(progress["blocks"].bytes, c.blocks) << c.blockSize << " " << c.doneBits;
        EXPECT_EQ(progress.Has("have"), c.blocks == "all") << c.blockSize << " " << c.doneBits;
    }
}

// The bit field as Transmission defines it, one bit at a time: bitsPerBlock bits per block, most
// significant bit first, the last byte filled up with zero bits.
std::string BitByBit(const std::string& doneBits, std::uint32_t bitsPerBlock) {
    // Adding 7 before the division rounds up to whole bytes: 9 bits give 16 / 8 = 2 bytes, 8 bits
    // give 15 / 8 = 1. The bytes start as zero, so blocks that are not done and the padding need
    // no further step.
    std::string bytes((doneBits.size() * bitsPerBlock + 7) / 8, '\0');
    // Counts on over all blocks and is not reset per block, since a block of 3 or 17 bits may
    // start in the middle of a byte.
    std::size_t bit = 0;
    for (const char done : doneBits) {
        for (std::uint32_t i = 0; i < bitsPerBlock; ++i, ++bit) {
            if (done == '1') {
                // Bit 9 lands in byte 1 under the mask 0x80 >> 1 = 0x40. The OR is computed as
                // int, hence the cast back to char.
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (0x80 >> (bit % 8)));
            }
        }
    }
    return bytes;
}

// Alternating runs of 1 to 40 blocks (seeded: the same each time), whose edges fall at every bit
// offset of a byte, for bit counts per block that divide a byte, fill it or cross it.
TEST(TransmissionTargetResumeTest, BitFieldOfRunsMatchesTheBitByBitDefinition) {
    std::mt19937 random(8);
    for (const std::uint32_t bitsPerBlock : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 16u, 17u}) {
        for (int trial = 0; trial < 20; ++trial) {
            // The first run appended below is then a run of '1', so each string holds both values
            // and the result is a real bit field, neither "all" nor "none".
            std::string doneBits = "0";  // never all done
            // The last run may start at 299 blocks, so a string ends up with 300 to 339 of them
            // and often stops in the middle of a byte.
            while (doneBits.size() < 300) {
                const char done = doneBits.back() == '1' ? '0' : '1';
                doneBits.append(std::uniform_int_distribution<std::size_t>(1, 40)(random), done);
            }
            const Bdecoded progress =
                Record(BoxWithBlocks(bitsPerBlock * 16384, doneBits))["progress"];
            // The failure text carries the whole block string, which is enough to repeat a failing
            // trial on its own.
            EXPECT_EQ(progress["blocks"].bytes, BitByBit(doneBits, bitsPerBlock))
                << bitsPerBlock << " bits per block, blocks " << doneBits;
        }
    }
}

// Unknown completion is never written as complete, whatever the blocks say; the file times stay.
TEST(TransmissionTargetResumeTest, UnknownCompletionIsNone) {
    // "111" is the case that matters most here: with known completion the same blocks give "all"
    // and a "have" entry.
    for (const std::string& bits : {std::string(), std::string("111"), std::string("10")}) {
        Box box = BoxWithBlocks(16384, bits);
        box.completionUnknown = true;
        box.files.assign(2, Box::FileInfo());
        // Only the second file gets a time, so the expected {0, 7} also shows that a file without
        // one keeps its place in the list.
        box.files[1].lastCheckedTime = 7;
        const Bdecoded progress = Record(box)["progress"];
        // Comparing the full key list proves that "have" is absent.
        EXPECT_EQ(progress.Keys(), (std::vector<std::string>{"blocks", "time-checked"})) << bits;
        EXPECT_EQ(progress["blocks"].bytes, "none") << bits;
        EXPECT_EQ(progress["time-checked"].Ints(), (std::vector<std::int64_t>{0, 7})) << bits;
    }
}

TEST(TransmissionTargetResumeTest, BlockSizeNotMultipleOf16KIsRefusedEvenWithoutBlocks) {
    // One above 16384, an exact half of it, and one below. The check does not depend on there
    // being blocks, hence the empty list. A block size of 0 is not refused: ProgressTest expects
    // "none" for it.
    for (const std::uint32_t blockSize : {16384u + 1, 8192u, 16383u}) {
        for (const std::string& bits : {std::string(), std::string("10")}) {
            try {
                BuildResumeRecord(BoxWithBlocks(blockSize, bits));
                // Reached only if the call returned. It records the failure and lets the loops go
                // on to the other combinations.
                ADD_FAILURE() << "block size " << blockSize << " accepted";
            } catch (const std::exception& error) {
                EXPECT_STREQ(error.what(), "Block size is not multiple of 16K");
            }
        }
    }
}

TEST(TransmissionTargetResumeTest, KeysAndKindsOfATorrentWithMetadata) {
    Box box = MakeTorrentBox("example data", "0123456789abcdef");
    // A negative time has to come through with its sign, not clamped or turned into an unsigned
    // number.
    box.addedTime = -5;
    box.completedTime = 1700000000;
    box.downloadedBytes = 123456789;
    box.uploadedBytes = 7;
    box.corruptedBytes = 3;
    box.isPaused = true;
    const Bdecoded record = Record(box);
    // The full list pins down what is absent as well: this box yields no "labels", "files",
    // "idle-limit" or "max-peers". A new key that is always written has to be added here, in the
    // magnet test and in the byte-for-byte test.
    EXPECT_EQ(record.Keys(), (std::vector<std::string>{
                                 "added-date", "corrupt", "destination", "dnd", "done-date",
                                 "downloaded", "name", "paused", "priority", "progress",
                                 "ratio-limit", "speed-limit-down", "speed-limit-up", "uploaded"}));
    EXPECT_EQ(record["added-date"].integer, -5);
    EXPECT_EQ(record["done-date"].integer, 1700000000);
    EXPECT_EQ(record["downloaded"].integer, 123456789);
    EXPECT_EQ(record["uploaded"].integer, 7);
    EXPECT_EQ(record["corrupt"].integer, 3);
    EXPECT_EQ(record["destination"].bytes, "/data");
    EXPECT_EQ(record["name"].bytes, "example data");
    // Bencoding has no boolean type, so the flag is stored as the integer 1.
    EXPECT_EQ(record["paused"].kind, Bdecoded::Kind::Int);
    EXPECT_EQ(record["paused"].integer, 1);
}

// Transmission reads byte counts as signed 64-bit integers.
TEST(TransmissionTargetResumeTest, CountsBeyondSigned64BitsAreClamped) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    // The largest unsigned value, the first one that no longer fits (2^63) and the last one that
    // does (2^63 - 1) must all read back as 2^63 - 1. A plain cast would turn the first into -1.
    box.downloadedBytes = std::numeric_limits<std::uint64_t>::max();
    box.uploadedBytes = std::uint64_t{1} << 63;
    box.corruptedBytes = (std::uint64_t{1} << 63) - 1;
    const Bdecoded record = Record(box);
    for (const char* key : {"downloaded", "uploaded", "corrupt"}) {
        EXPECT_EQ(record[key].integer, std::numeric_limits<std::int64_t>::max()) << key;
    }
}

// A magnet without metadata gets what Transmission writes for one itself: no per-file lists and
// no progress, whatever the box holds there (even a block size it would refuse).
TEST(TransmissionTargetResumeTest, MagnetWithoutMetadataHasNoFileListsOrProgress) {
    Box box;
    box.infoHash = "0123456789abcdef0123456789abcdef01234567";
    box.magnetUri = "magnet:?xt=urn:btih:" + box.infoHash;
    box.name = "Hand Made Magnet \xC3\xA9";
    box.savePath = "/srv/magnets";
    box.addedTime = 1600000000;
    box.isPaused = true;
    // Not a multiple of 16384, so building "progress" for this box would throw. That the call
    // returns shows the step is skipped, not merely its output dropped.
    box.blockSize = 100;
    box.files.resize(2);
    // For a torrent with metadata, a path set on a file brings in the "files" list; here it must
    // not appear.
    box.files[0].path = "../outside";
    box.labels = {"films"};
    const Bdecoded record = Record(box);
    // Compared with a torrent that has metadata, "dnd", "priority" and "progress" are gone, and
    // "files" stays away despite the path set above.
    EXPECT_EQ(record.Keys(),
              (std::vector<std::string>{"added-date", "corrupt", "destination", "done-date",
                                        "downloaded", "labels", "name", "paused", "ratio-limit",
                                        "speed-limit-down", "speed-limit-up", "uploaded"}));
    EXPECT_EQ(record["destination"].bytes, "/srv/magnets");
    EXPECT_EQ(record["added-date"].integer, 1600000000);
    EXPECT_EQ(record["paused"].integer, 1);
    EXPECT_EQ(record["name"].bytes, box.name);
    EXPECT_EQ(record["labels"].Strings(), box.labels);
}

TEST(TransmissionTargetResumeTest, EmptyNameIsLeftOut) {
    EXPECT_FALSE(Record(MakeTorrentBox("", "0123456789abcdef")).Has("name"));
}

// What the source does not know is not written, so that Transmission keeps its defaults.
TEST(TransmissionTargetResumeTest, OptionalFieldsOnlyWhenKnown) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    const std::vector<std::string> optional = {
        "activity-date", "downloading-time-seconds", "labels",
        "max-peers",     "seeding-time-seconds",     "sequential_download"};
    // An untouched helper box stands for a source that reported none of these values.
    const Bdecoded unknown = Record(box);
    for (const std::string& key : optional) {
        EXPECT_FALSE(unknown.Has(key)) << key;
    }

    // Spaces, non-ASCII bytes and even an empty label must come back unchanged and in the same
    // order.
    box.labels = {"alpha", "beta gamma", "\xE5\x90\x8D\xE5\x89\x8D", ""};
    box.maxConnections = 7;
    box.seedingSeconds = 3600;
    box.downloadingSeconds = 1800;
    box.lastActivityTime = 1700000500;
    box.sequentialDownload = true;
    const Bdecoded known = Record(box);
    EXPECT_EQ(known["labels"].Strings(), box.labels);
    EXPECT_EQ(known["max-peers"].integer, 7);
    EXPECT_EQ(known["seeding-time-seconds"].integer, 3600);
    EXPECT_EQ(known["downloading-time-seconds"].integer, 1800);
    EXPECT_EQ(known["activity-date"].integer, 1700000500);
    EXPECT_EQ(known["sequential_download"].kind, Bdecoded::Kind::Int);
    EXPECT_EQ(known["sequential_download"].integer, 1);

    // A known false or zero differs from an unknown value: both keys are still written, with 0.
    box.sequentialDownload = false;
    box.seedingSeconds = 0;
    EXPECT_EQ(Record(box)["sequential_download"].integer, 0);
    EXPECT_EQ(Record(box)["seeding-time-seconds"].integer, 0);
}

// Transmission keeps the peer limit in 16 bits, and 0 would allow no peer at all.
TEST(TransmissionTargetResumeTest, PeerLimitWithinTransmissionsRange) {
    // Values above 65535 are clamped, not cut to their low 16 bits: 65536 would otherwise become 0
    // and INT32_MAX would only by chance become 65535.
    const std::vector<std::pair<std::int32_t, std::int64_t>> cases = {
        {1, 1}, {50, 50}, {65535, 65535}, {65536, 65535}, {INT32_MAX, 65535}};
    for (const auto& [limit, written] : cases) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        box.maxConnections = limit;
        EXPECT_EQ(Record(box)["max-peers"].integer, written) << limit;
    }
    // Zero and negative limits drop the key altogether and are not raised to 1.
    for (const std::int32_t limit : {0, -1, INT32_MIN}) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        box.maxConnections = limit;
        EXPECT_FALSE(Record(box).Has("max-peers")) << limit;
    }
}

TEST(TransmissionTargetResumeTest, NoFilesGiveEmptyLists) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.files.clear();
    const Bdecoded record = Record(box);
    // The three keys must still be there as lists; only their contents are empty.
    for (const Bdecoded& list :
         {record["dnd"], record["priority"], record["progress"]["time-checked"]}) {
        EXPECT_EQ(list.kind, Bdecoded::Kind::List);
        EXPECT_TRUE(list.list.empty());
    }
}

TEST(TransmissionTargetResumeTest, PerFileListsFollowFiles) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    // The values sit on both sides of the upper threshold: 10 and above give 1, while 9 and 0 give
    // 0. At the lower end -10 already gives -1. Larger priorities do not give larger numbers, 20
    // is still 1.
    const std::vector<std::int32_t> priorities = {20, 10, 9, 0, -10, -20};
    box.files.assign(priorities.size(), Box::FileInfo());
    for (std::size_t i = 0; i < priorities.size(); ++i) {
        box.files[i].priority = priorities[i];
        box.files[i].doNotDownload = i % 2 == 1;
        // A different time for each file, so that a swapped or shifted list would show.
        box.files[i].lastCheckedTime = 1000 + static_cast<std::int64_t>(i);
    }
    const Bdecoded record = Record(box);
    EXPECT_EQ(record["priority"].Ints(), (std::vector<std::int64_t>{1, 1, 0, 0, -1, -1}));
    EXPECT_EQ(record["dnd"].Ints(), (std::vector<std::int64_t>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(record["progress"]["time-checked"].Ints(),
              (std::vector<std::int64_t>{1000, 1001, 1002, 1003, 1004, 1005}));
    // None of these files has a path set, which is what keeps the list out.
    EXPECT_FALSE(record.Has("files"));
}

TEST(TransmissionTargetResumeTest, FilesListedOnlyWithARenamedFile) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.files.assign(3, Box::FileInfo());
    EXPECT_FALSE(Record(box).Has("files"));
    // One renamed file brings in the whole list. The others hold empty strings, so that an entry's
    // position still tells which file it belongs to.
    box.files[1].path = "t/new name.txt";
    EXPECT_EQ(Record(box)["files"].Strings(), (std::vector<std::string>{"", "t/new name.txt", ""}));
}

struct RatioCase {
    Box::LimitMode mode;
    double value;
    // Expected "ratio-mode": 0 for UseGlobal, 1 for Enabled, 2 for Disabled.
    int ratioMode;
    std::string text;
};

TEST(TransmissionTargetResumeTest, RatioLimit) {
    // The limit is text with six decimals, rounded and not cut: 0.1234567 gives 0.123457. It is
    // written in every mode, so UseGlobal still carries its 1.5. A mode outside the named ones is
    // treated like Disabled and gives 2.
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
        const Bdecoded ratio = Record(box)["ratio-limit"];
        EXPECT_EQ(ratio["ratio-mode"].integer, c.ratioMode) << c.value;
        // Bencoding has no floating-point type, so the number has to be a byte string. ASSERT ends
        // the test here, since comparing the text of another kind would say nothing.
        ASSERT_EQ(ratio["ratio-limit"].kind, Bdecoded::Kind::Bytes) << c.value;
        EXPECT_EQ(ratio["ratio-limit"].bytes, c.text);
    }
}

TEST(TransmissionTargetResumeTest, IdleLimit) {
    struct IdleCase {
        Box::LimitMode mode;
        double minutes;
        int idleMode;     // -1: no "idle-limit" written
        int idleMinutes;  // "idle-limit" of "idle-limit"
    };
    // Minutes are rounded with halves going up, 44.5 to 45, and then kept within 0 and INT32_MAX:
    // -3 gives 0 and 1e12 gives 2147483647. Unlike the ratio, which is written with mode 0, the
    // global setting leaves out the whole "idle-limit" dictionary.
    const std::vector<IdleCase> cases = {
        {Box::LimitMode::UseGlobal, 45, -1, 0}, {Box::LimitMode::Enabled, 45, 1, 45},
        {Box::LimitMode::Enabled, 44.5, 1, 45}, {Box::LimitMode::Disabled, 0, 2, 0},
        {Box::LimitMode::Enabled, -3, 1, 0},    {Box::LimitMode::Enabled, 1e12, 1, 2147483647},
    };
    for (const IdleCase& c : cases) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        box.idleSeedingLimit = {c.mode, c.minutes};
        const Bdecoded record = Record(box);
        SCOPED_TRACE(c.minutes);
        // Without the dictionary there is nothing below it to compare.
        if (c.idleMode < 0) {
            EXPECT_FALSE(record.Has("idle-limit"));
            continue;
        }
        EXPECT_EQ(record["idle-limit"]["idle-mode"].integer, c.idleMode);
        EXPECT_EQ(record["idle-limit"]["idle-limit"].integer, c.idleMinutes);
    }
}

// A global locale that writes "," as the decimal point and groups thousands.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with the value 3, not the digit '3': groups of three digits, so 1234567 would
    // be printed as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(TransmissionTargetResumeTest, RatioTextIgnoresTheGlobalLocale) {
    // The locale object takes ownership of the facet and deletes it, so the bare new needs no
    // matching delete. Streams created from here on pick up these separators unless they are given
    // another locale. The ratio would then read 1.234,500000, and the grouped download count would
    // no longer be a valid bencoded integer.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    box.ratioLimit = {Box::LimitMode::Enabled, 1234.5};
    box.downloadedBytes = 1234567;
    const std::string record = BuildResumeRecord(box);
    // Put back before decoding and comparing, so that those steps and later tests run under the
    // previous locale.
    std::locale::global(previous);
    EXPECT_EQ(Bdecode(record)["ratio-limit"]["ratio-limit"].bytes, "1234.500000");
    EXPECT_EQ(Bdecode(record)["downloaded"].integer, 1234567);
}

// The mode is spread over two flags. useGlobal is 0 only for Disabled, useLimit is 1 only for
// Enabled, so a torrent with its own limit has both set and still obeys the global one.
struct SpeedCase {
    Box::LimitMode mode;
    double value;
    std::int64_t bps;
    int useGlobal;
    int useLimit;
};

TEST(TransmissionTargetResumeTest, SpeedLimitsInBothDirections) {
    // Held as a double, so that int32Max + 0.4 below is not integer arithmetic.
    const double int32Max = std::numeric_limits<std::int32_t>::max();
    // Values are whole bytes per second, rounded to the nearest with halves away from zero: 500.4
    // gives 500, 500.5 gives 501 and -1.9 gives -2. The number is written in every mode; for
    // UseGlobal 500.9 still gives 501.
    const std::vector<SpeedCase> cases = {
        {Box::LimitMode::Enabled, 51200.0, 51200, 1, 1},    // 50 KiB/s
        {Box::LimitMode::Enabled, 126464.0, 126464, 1, 1},  // 123.5 KiB/s
        {Box::LimitMode::UseGlobal, 500.9, 501, 1, 0},
        {Box::LimitMode::Enabled, 500.5, 501, 1, 1},
        {Box::LimitMode::Enabled, 500.4, 500, 1, 1},
        {Box::LimitMode::Disabled, 0.0, 0, 0, 0},
        {Box::LimitMode::Enabled, -1.9, -2, 1, 1},
        {Box::LimitMode::Enabled, int32Max, INT32_MAX, 1, 1},
        // Beyond the signed 32-bit range the value is clamped to it, NaN gives 0.
        {Box::LimitMode::Enabled, int32Max + 0.4, INT32_MAX, 1, 1},
        {Box::LimitMode::Enabled, 3e9, INT32_MAX, 1, 1},
        {Box::LimitMode::Enabled, -3e9, INT32_MIN, 1, 1},
        {Box::LimitMode::Enabled, INFINITY, INT32_MAX, 1, 1},
        {Box::LimitMode::Enabled, NAN, 0, 1, 1},
    };
    for (const SpeedCase& c : cases) {
        Box box = MakeTorrentBox("t", "0123456789abcdef");
        // Both directions get the same input, so one set of expected values serves for both keys.
        box.downloadSpeedLimit = {c.mode, c.value};
        box.uploadSpeedLimit = {c.mode, c.value};
        const Bdecoded record = Record(box);
        for (const char* key : {"speed-limit-down", "speed-limit-up"}) {
            const Bdecoded& speed = record[key];
            EXPECT_EQ(speed.Keys(), (std::vector<std::string>{"speed-Bps", "use-global-speed-limit",
                                                              "use-speed-limit"}));
            EXPECT_EQ(speed["speed-Bps"].integer, c.bps) << key << " " << c.value;
            EXPECT_EQ(speed["use-global-speed-limit"].integer, c.useGlobal)
                << key << " " << c.value;
            EXPECT_EQ(speed["use-speed-limit"].integer, c.useLimit) << key << " " << c.value;
        }
    }
}

TEST(TransmissionTargetResumeTest, DirectionsAreIndependent) {
    Box box = MakeTorrentBox("t", "0123456789abcdef");
    // Different modes and values on each side, so that mixing up the two members would show. The
    // upload value of 200 is written although its mode is Disabled.
    box.downloadSpeedLimit = {Box::LimitMode::Enabled, 100.0};
    box.uploadSpeedLimit = {Box::LimitMode::Disabled, 200.0};
    const Bdecoded record = Record(box);
    EXPECT_EQ(record["speed-limit-down"]["speed-Bps"].integer, 100);
    EXPECT_EQ(record["speed-limit-down"]["use-speed-limit"].integer, 1);
    EXPECT_EQ(record["speed-limit-up"]["speed-Bps"].integer, 200);
    EXPECT_EQ(record["speed-limit-up"]["use-global-speed-limit"].integer, 0);
}

TEST(TransmissionTargetResumeTest, NameIsCopiedWithItsBytes) {
    // The explicit length keeps the zero byte and what follows it. The last byte, 0xFF, is not
    // valid UTF-8, so converting or repairing the name would change it.
    const std::string name("a\0b\xFF", 4);
    EXPECT_EQ(Record(MakeTorrentBox(name, "0123456789abcdef"))["name"].bytes, name);
}

// The whole file, byte for byte: keys sorted, the ratio as text.
TEST(TransmissionTargetResumeTest, EncodesToTransmissionsResumeFile) {
    Box box = MakeTorrentBox("a", "0123456789abcdef");
    box.addedTime = 100;
    box.savePath = "/d";
    // Changes the file the helper provides. That there is just one shows in the single entries of
    // "dnd", "priority" and "time-checked".
    box.files[0].lastCheckedTime = 5;
    box.blocks.clear();
    box.labels = {"l"};
    box.seedingSeconds = 9;
    // Each string is preceded by its length in bytes, so a renamed key also needs a new number.
    // The members not set above show their defaults: global limits for ratio and speed, no
    // "idle-limit", no "max-peers". The empty block list gives "4:none" without "have".
    EXPECT_EQ(BuildResumeRecord(box),
              "d10:added-datei100e7:corrupti0e11:destination2:/d3:dndli0ee9:done-datei0e"
              "10:downloadedi0e6:labelsl1:le4:name1:a6:pausedi0e8:priorityli0ee"
              "8:progressd6:blocks4:none12:time-checkedli5eee"
              "11:ratio-limitd11:ratio-limit8:0.00000010:ratio-modei0ee"
              "20:seeding-time-secondsi9e"
              "16:speed-limit-downd9:speed-Bpsi0e22:use-global-speed-limiti1e"
              "15:use-speed-limiti0ee"
              "14:speed-limit-upd9:speed-Bpsi0e22:use-global-speed-limiti1e"
              "15:use-speed-limiti0ee"
              "8:uploadedi0ee");
}

}  // namespace
