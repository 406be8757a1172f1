// Reading Transmission resume files: the cases measured on the daemons (19 blocks of the
// 300000-byte example, speed and ratio forms, per-file lists) in tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/TorrentError.h"
#include "transmission/TransmissionSourceResume.h"

namespace {

using namespace std::string_literals;

// One character per block, block 0 first, so expected block lists can be written as literals and a
// mismatch shows at its position.
std::string Done(const Box::BlockList& blocks) {
    std::string text;
    for (const Box::BlockInfo& block : blocks) {
        text += block.isDone ? '1' : '0';
    }
    return text;
}

// Bencodes a byte string as its length, a colon and the bytes. The length comes from size(), so
// zero bytes count; the callers' "..."s literals keep them, where a plain C string would end at
// the first one.
std::string Bytes(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes;
}

// 19 blocks need 3 bytes, the first block in the highest bit: fc 80 00 reads as 11111100 10000000
// 000, and the last 5 bits are padding. A field too short for the count loses its last byte as
// well as the missing ones, so ff ff gives 8 done blocks, not 16. "blocks" wins over "have" and
// "bitfield", and "have" set to all wins over "bitfield".
TEST(TransmissionSourceResumeTest, ProgressFormsAsTheDaemonsReadThem) {
    const std::string none(19, '0');
    const std::string all(19, '1');
    const struct {
        std::string progress;  // the bencoded "progress" dictionary
        std::string blocks;
    } cases[] = {
        {"d6:blocks3:alle", all},
        {"d6:blocks4:nonee", none},
        {"d6:blocks0:e", none},
        {"d6:blocks" + Bytes("\xfc\x80\x00"s) + "e", "1111110010000000000"},
        {"d6:blocks" + Bytes("\xff\xff\xff"s) + "e", all},  // padding bits ignored
        {"d6:blocks" + Bytes(std::string(10, '\xff')) + "e", all},
        {"d6:blocks" + Bytes("\xff\xff"s) + "e", "1111111100000000000"},  // last byte lost
        {"d6:blocks" + Bytes("\xff"s) + "e", none},
        {"d6:blocksi5ee", none},
        {"d6:blocks4:none4:have3:alle", none},
        {"d4:have3:alle", all},
        {"d4:have4:somee", none},
        {"d8:bitfield" + Bytes("\xfc\x00\x00"s) + "e", "1111110000000000000"},
        {"d8:bitfield" + Bytes("\xfc\x00\x00"s) + "6:blocks3:alle", all},
        {"d8:bitfield" + Bytes("\xfc\x00\x00"s) + "4:have3:alle", all},
        {"de", none},
    };
    for (const auto& c : cases) {
        const Document progress = DecodeBencode(c.progress);
        EXPECT_EQ(Done(ReadProgress(&progress.Root(), 19)), c.blocks) << c.progress;
    }
    // No progress dictionary at all gives the same result as an empty one: every block is listed,
    // none of them done.
    EXPECT_EQ(Done(ReadProgress(nullptr, 19)), none);
}

// Bit fields of runs of 1 to 200 equal bits (seeded: the same each time), whose edges fall at
// every offset of a byte and of a 64-bit word, read against the definition one bit at a time:
// the runs as they come, nothing merged or lost where a run crosses a word, and the field's end
// (exact, longer, one byte short) handled as for a single byte.
TEST(TransmissionSourceResumeTest, BitFieldsOfRunsReadAsTheBitByBitDefinition) {
    // The fixed seed makes a failing trial repeatable, so the trial number printed with a failure
    // is enough to find it again.
    std::mt19937 random(21);
    for (int trial = 0; trial < 200; ++trial) {
        std::string bits;
        std::string field;
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 1500)(random);
        char done = random() % 2 == 0 ? '0' : '1';
        // Runs alternate between done and not done, and the last one may overshoot; the resize
        // below cuts it back, so the field's length is independent of where runs end.
        while (bits.size() < length) {
            bits.append(std::uniform_int_distribution<std::size_t>(1, 200)(random), done);
            done = done == '1' ? '0' : '1';
        }
        bits.resize(length);
        field.assign((bits.size() + 7) / 8, '\0');
        // Packs the bits with the highest bit of each byte first: block 0 is 0x80 of byte 0, block
        // 9 is 0x40 of byte 1. The text in bits stays the reference that the result is compared
        // with.
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') {
                field[i / 8] = static_cast<char>(field[i / 8] | (0x80 >> (i % 8)));
            }
        }
        // The exact count, then the smallest count that still needs the same number of bytes. For
        // 19 bits that is 19 - 18 % 8 = 17, which takes 3 bytes as well, so real bits now lie in
        // the padding and must be ignored.
        for (const std::uint64_t blockCount :
             {std::uint64_t{bits.size()}, std::uint64_t{bits.size() - (bits.size() - 1) % 8}}) {
            const Document progress = DecodeBencode("d6:blocks" + Bytes(field) + "e");
            EXPECT_EQ(Done(ReadProgress(&progress.Root(), blockCount)), bits.substr(0, blockCount))
                << trial;
        }
        // One more block than the field holds: its last byte is lost, the rest is absent.
        const Document progress = DecodeBencode("d6:blocks" + Bytes(field) + "e");
        // With a 3-byte field, 25 blocks are asked for and would need a fourth byte. The third
        // byte is dropped, so the first 16 blocks are kept and the other 9 read as not done. A
        // 1-byte field keeps nothing.
        const std::size_t kept = (field.size() - 1) * 8;
        EXPECT_EQ(Done(ReadProgress(&progress.Root(), field.size() * 8 + 1)),
                  bits.substr(0, kept) + std::string(field.size() * 8 + 1 - kept, '0'))
            << trial;
    }
}

// Three files of 20000 bytes make a payload of 60000, which is 4 blocks of 16384, and no file edge
// falls on a block edge, so neighbouring files share a block. The per-file lists and block fields
// in the tests below are sized for this box.
Box ThreeFiles() {
    Box box;
    box.infoHash = std::string(40, 'a');
    box.name = "top";
    for (const char* path : {"top/a.bin", "top/b.bin", "top/c.bin"}) {
        Box::FileInfo file;
        file.length = 20000;
        file.path = path;
        box.files.push_back(file);
    }
    return box;
}

// Runs a bencoded resume file over a fresh ThreeFiles box, so no case sees what another one set.
// downloadDir is the save path used when the resume file has no "destination".
Box Applied(const std::string& resume, const std::string& downloadDir = "/default") {
    Box box = ThreeFiles();
    const Document document = DecodeBencode(resume);
    ApplyResume(document.Root(), downloadDir, box);
    return box;
}

// The old key counts in KiB/s, so 100 becomes 100 * 1024 = 102400, while "speed-Bps" is taken as
// it is. Mode and value are read apart: the last case keeps its 7000 although the limit is off,
// and its session flag, present only in the upload dictionary, disables the download side too.
TEST(TransmissionSourceResumeTest, SpeedLimitsInBytesPerSecond) {
    const struct {
        std::string resume;
        Box::LimitMode downMode;
        double down;
        Box::LimitMode upMode;
        double up;
    } cases[] = {
        {"de", Box::LimitMode::UseGlobal, 0, Box::LimitMode::UseGlobal, 0},
        {"d16:speed-limit-downd9:speed-Bpsi50000e15:use-speed-limiti1eee", Box::LimitMode::Enabled,
         50000, Box::LimitMode::UseGlobal, 0},
        // The older KiB/s key, used only without speed-Bps.
        {"d14:speed-limit-upd5:speedi100e15:use-speed-limiti1eee", Box::LimitMode::UseGlobal, 0,
         Box::LimitMode::Enabled, 102400},
        {"d14:speed-limit-upd5:speedi100e9:speed-Bpsi999e15:use-speed-limiti1eee",
         Box::LimitMode::UseGlobal, 0, Box::LimitMode::Enabled, 999},
        // One session flag for both directions, the download dictionary's winning.
        {"d16:speed-limit-downd22:use-global-speed-limiti0ee14:speed-limit-upd22:use-global-speed-"
         "limiti1eee",
         Box::LimitMode::Disabled, 0, Box::LimitMode::Disabled, 0},
        {"d14:speed-limit-upd9:speed-Bpsi7000e22:use-global-speed-limiti0e15:use-speed-limiti0eee",
         Box::LimitMode::Disabled, 0, Box::LimitMode::Disabled, 7000},
    };
    for (const auto& c : cases) {
        const Box box = Applied(c.resume);
        EXPECT_EQ(box.downloadSpeedLimit.mode, c.downMode) << c.resume;
        EXPECT_EQ(box.downloadSpeedLimit.value, c.down) << c.resume;
        EXPECT_EQ(box.uploadSpeedLimit.mode, c.upMode) << c.resume;
        EXPECT_EQ(box.uploadSpeedLimit.value, c.up) << c.resume;
    }
}

// Modes 0, 1 and 2 stand for the global limit, the torrent's own and none. The ratio may be text
// or an integer, and is kept whatever the mode. Text with a decimal comma, "2,5", gives 0 and not
// 2, yet the mode stays Enabled.
TEST(TransmissionSourceResumeTest, RatioLimitModesAndText) {
    const struct {
        std::string resume;
        Box::LimitMode mode;
        double value;
    } cases[] = {
        {"de", Box::LimitMode::UseGlobal, 0},
        {"d11:ratio-limitd11:ratio-limit8:2.50000010:ratio-modei1eee", Box::LimitMode::Enabled,
         2.5},
        {"d11:ratio-limitd11:ratio-limit3:2,510:ratio-modei1eee", Box::LimitMode::Enabled, 0},
        {"d11:ratio-limitd11:ratio-limiti3e10:ratio-modei2eee", Box::LimitMode::Disabled, 3},
        {"d11:ratio-limitd11:ratio-limit4:0.7510:ratio-modei0eee", Box::LimitMode::UseGlobal, 0.75},
    };
    // Exact comparison of doubles is sound here because 2.5, 0.75 and the whole numbers have exact
    // binary forms.
    for (const auto& c : cases) {
        const Box box = Applied(c.resume);
        EXPECT_EQ(box.ratioLimit.mode, c.mode) << c.resume;
        EXPECT_EQ(box.ratioLimit.value, c.value) << c.resume;
    }
}

// As 3.00 and 4.1 write it: "idle-limit" with the minutes under the same key and "idle-mode".
TEST(TransmissionSourceResumeTest, IdleLimitModesAndMinutes) {
    // The mode is judged apart from the minutes: an unknown mode such as 7 falls back to UseGlobal
    // but keeps the 45, while minutes given as text or below zero become 0 and leave the mode
    // alone. An integer in place of the outer dictionary is ignored altogether.
    const struct {
        std::string resume;
        Box::LimitMode mode;
        double minutes;
    } cases[] = {
        {"de", Box::LimitMode::UseGlobal, 0},
        {"d10:idle-limitd10:idle-limiti45e9:idle-modei1eee", Box::LimitMode::Enabled, 45},
        {"d10:idle-limitd10:idle-limiti30e9:idle-modei0eee", Box::LimitMode::UseGlobal, 30},
        {"d10:idle-limitd10:idle-limiti30e9:idle-modei2eee", Box::LimitMode::Disabled, 30},
        {"d10:idle-limitd10:idle-limit2:459:idle-modei1eee", Box::LimitMode::Enabled, 0},
        {"d10:idle-limitd10:idle-limiti-5e9:idle-modei1eee", Box::LimitMode::Enabled, 0},
        {"d10:idle-limitd10:idle-limiti45e9:idle-modei7eee", Box::LimitMode::UseGlobal, 45},
        {"d10:idle-limiti45ee", Box::LimitMode::UseGlobal, 0},
    };
    for (const auto& c : cases) {
        const Box box = Applied(c.resume);
        EXPECT_EQ(box.idleSeedingLimit.mode, c.mode) << c.resume;
        EXPECT_EQ(box.idleSeedingLimit.value, c.minutes) << c.resume;
        // The idle and ratio dictionaries have the same shape, so this catches an idle mode that
        // ends up in the ratio limit.
        EXPECT_EQ(box.ratioLimit.mode, Box::LimitMode::UseGlobal) << c.resume;
    }
}

// Priorities -1, 0 and 1 become -20, 0 and 20. A file's path is left non-empty only for a real
// rename: the empty entry and "top/c.bin", which equals the name the file already has, both give
// "". The nested checked time 100 with offsets 1 and 2 gives 101, the base plus the smallest
// offset.
TEST(TransmissionSourceResumeTest, PerFileListsOfTheRightLengthOnly) {
    const Box box = Applied(
        "d3:dndli0ei1ei0ee5:filesl0:13:top/b renamed9:top/c.bine8:priorityli-1ei0ei1ee"
        "8:progressd12:time-checkedlli100ei1ei2eei50ei0eeee");
    ASSERT_EQ(box.files.size(), 3u);
    const struct {
        bool dnd;
        int priority;
        std::string path;
        std::int64_t checked;
    } files[] = {{false, -20, "", 101}, {true, 0, "top/b renamed", 50}, {false, 20, "", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(box.files[i].doNotDownload, files[i].dnd) << i;
        EXPECT_EQ(box.files[i].priority, files[i].priority) << i;
        EXPECT_EQ(box.files[i].path, files[i].path) << i;
        EXPECT_EQ(box.files[i].lastCheckedTime, files[i].checked) << i;
    }
    // One entry short: the daemons ignore the list, every file wanted at normal priority.
    const Box shortLists = Applied("d3:dndli1ei1ee8:priorityli1ei1eee");
    for (const Box::FileInfo& file : shortLists.files) {
        EXPECT_FALSE(file.doNotDownload);
        EXPECT_EQ(file.priority, 0);
    }
}

// The first resume file sets each key to a value of its own, so two swapped keys cannot pass
// unnoticed. The second has only keys of the wrong type or range, and shows which fields fall back
// to zero, to the box's earlier value, or to no value at all.
TEST(TransmissionSourceResumeTest, KeysWithTheirDefaults) {
    const Box box = Applied(
        "d13:activity-datei1700000300e10:added-datei1700000000e7:corrupti4242e"
        "11:destination9:/srv/tor/9:done-datei1700000100e10:downloadedi123456789e"
        "24:downloading-time-secondsi1800e6:labelsl0:3:dup3:dupi1e5:alphae9:max-peersi7e"
        "4:name8:Shown Me6:paused4:true20:seeding-time-secondsi3600e"
        "19:sequential_downloadi1e8:uploadedi987654321ee");
    EXPECT_EQ(box.savePath, "/srv/tor/");
    EXPECT_EQ(box.name, "Shown Me");
    EXPECT_EQ(box.addedTime, 1700000000);
    EXPECT_EQ(box.completedTime, 1700000100);
    EXPECT_EQ(box.lastActivityTime, 1700000300);
    EXPECT_EQ(box.downloadedBytes, 123456789u);
    EXPECT_EQ(box.uploadedBytes, 987654321u);
    EXPECT_EQ(box.corruptedBytes, 4242u);
    EXPECT_TRUE(box.isPaused);
    // The list holds an empty string, "dup" twice, an integer and "alpha": empty, repeated and
    // non-string entries are dropped, and the order of the rest is kept.
    EXPECT_EQ(box.labels, (std::vector<std::string>{"dup", "alpha"}));
    EXPECT_EQ(box.maxConnections, 7);
    EXPECT_EQ(box.seedingSeconds, 3600);
    EXPECT_EQ(box.downloadingSeconds, 1800);
    // No key of its own: the sum of seeding and downloading time, 3600 + 1800.
    EXPECT_EQ(box.activeSeconds, 5400);
    EXPECT_EQ(box.sequentialDownload, true);
    EXPECT_EQ(box.blockSize, 16384u);
    // 60000 / 16384 is about 3.7, rounded up. The list has its full length although this resume
    // file has no progress dictionary.
    EXPECT_EQ(box.blocks.size(), 4u);  // 60000 bytes
    EXPECT_FALSE(box.completionUnknown);

    const Box bare = Applied("d6:pausedi2e10:downloaded1:5e", "/default");
    EXPECT_EQ(bare.savePath, "/default");
    EXPECT_EQ(bare.name, "top");
    EXPECT_FALSE(bare.isPaused);  // 2 is not a boolean: the default, started
    EXPECT_EQ(bare.downloadedBytes, 0u);
    EXPECT_FALSE(bare.lastActivityTime.has_value());
    EXPECT_FALSE(bare.maxConnections.has_value());
    // With neither of the two times present the sum is left unset, so unknown is not mistaken for
    // 0 seconds.
    EXPECT_FALSE(bare.activeSeconds.has_value());
    EXPECT_FALSE(bare.sequentialDownload.has_value());
    EXPECT_TRUE(bare.labels.empty());
}

// 3.00's nested form adds each piece's offset to a base time; a sum beyond 64 bits is no time.
TEST(TransmissionSourceResumeTest, CheckedTimesThatDoNotFitAreUnchecked) {
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    const std::string min = std::to_string(std::numeric_limits<std::int64_t>::min());
    // One sum that does not fit makes the whole file unchecked: with the base at the maximum and
    // offsets -1 and 5, the result is 0 although the smaller sum would fit. A base with no offsets
    // also gives 0. Of the offsets 7 and 3 the smaller counts, 100 + 3.
    const struct {
        std::string entry;
        std::int64_t checked;
    } cases[] = {
        {"i" + max + "e", std::numeric_limits<std::int64_t>::max()},
        {"li" + max + "ei1ee", 0},
        {"li" + max + "ei-1ei5ee", 0},
        {"li" + min + "ei-1ee", 0},
        {"li" + max + "ei-1ee", std::numeric_limits<std::int64_t>::max() - 1},
        {"li100ei7ei3ee", 103},
        {"li100ee", 0},
    };
    for (const auto& c : cases) {
        // The entry under test belongs to the first file; the two zeros bring the list to three
        // entries, since a per-file list of another length would be ignored.
        const Box box = Applied("d8:progressd12:time-checkedl" + c.entry + "i0ei0eeee");
        EXPECT_EQ(box.files[0].lastCheckedTime, c.checked) << c.entry;
    }
}

// Lengths that a metainfo can give each below 2^63, whose sum wraps to 0 in 64 bits: the
// torrent is refused for its size, not read as one of no blocks.
TEST(TransmissionSourceResumeTest, PayloadBeyondTheBlockCapIsRefusedEvenWhenItsSumWraps) {
    // Twice 2^63 - 1 plus 2 is exactly 2^64, which wraps to 0 bytes. With 2^34 the sum wraps to
    // just under 2^34, or 2^20 blocks, which is below the cap of 2^30 and would look like an
    // ordinary torrent.
    for (const std::uint64_t last : {std::uint64_t{2}, std::uint64_t{1} << 34}) {
        Box box = ThreeFiles();
        box.files[0].length = std::numeric_limits<std::int64_t>::max();
        box.files[1].length = std::numeric_limits<std::int64_t>::max();
        box.files[2].length = last;
        const Document resume = DecodeBencode("d8:progressd6:blocks3:allee");
        try {
            ApplyResume(resume.Root(), "/default", box);
            ADD_FAILURE() << "nothing thrown for " << last;
        } catch (const TorrentError& error) {
            // Both cases expect the same text: 2^64 bytes in blocks of 2^14 are 2^50, the figure
            // named. The true sum of the second case is larger, so the message tells where 64 bits
            // end, not the exact count.
            EXPECT_EQ(error.Id(), std::string(40, 'a'));
            EXPECT_STREQ(error.what(),
                         "1125899906842624 blocks, more than the 1073741824 supported");
        }
    }
}

TEST(TransmissionSourceResumeTest, RenamedFileOutsideTheDownloadDirectoryIsRefused) {
    try {
        // The list needs all three entries; a shorter one would be ignored and nothing thrown. The
        // empty strings leave the other two files with their names, so only the middle path can be
        // the cause.
        Applied("d5:filesl0:12:../escape.bi0:ee");
        FAIL() << "nothing thrown";
    } catch (const TorrentError& error) {
        EXPECT_EQ(error.Id(), std::string(40, 'a'));
        EXPECT_STREQ(error.what(), "renamed file leaves the download directory: \"../escape.bi\"");
    }
}

// A file is complete only when every block it touches is done, shared ones included. In c0, binary
// 1100, blocks 0 and 1 are done: a.bin is complete, but b.bin still lacks block 2. With e0, binary
// 1110, both are complete and c.bin lacks block 3.
TEST(TransmissionSourceResumeTest, FileCompletionFollowsItsBlocks) {
    // Files of 20000 bytes: a.bin covers blocks 0-1, b.bin 1-2, c.bin 2-3.
    const struct {
        std::string blocks;
        std::vector<bool> complete;
    } cases[] = {
        {Bytes("\xc0"s), {true, false, false}}, {Bytes("\x60"s), {false, true, false}},
        {Bytes("\x30"s), {false, false, true}}, {Bytes("\xe0"s), {true, true, false}},
        {"3:all", {true, true, true}},          {"4:none", {false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompleteFiles(Applied("d8:progressd6:blocks" + c.blocks + "ee")), c.complete)
            << c.blocks;
    }
    Box withEmpty = Applied("d8:progressd6:blocks4:noneee");
    // The length changes after the resume file was applied, so the box keeps its four blocks. None
    // of them is done, so only the empty file can count as complete, wherever c.bin now starts.
    withEmpty.files[1].length = 0;  // a 0-byte file is always complete
    EXPECT_EQ(CompleteFiles(withEmpty), (std::vector<bool>{false, true, false}));
}

}  // namespace
