/*
 * Builds a Box in memory, encodes it as a libtorrent resume and decodes the bytes again to see
 * what came out. Most tests start from TwoFileBox, change a few fields and look at single keys
 * through Bdecoded. Bad box data is refused when the writer is constructed, while misuse of Add
 * comes out later, as a throw from Encode. The last test closes the loop: it feeds the written
 * bytes to ReadLibtorrentResume and compares the box it fills with the one that was written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/Hex.h"
#include "libtorrent/FilePriority.h"
#include "libtorrent/ResumeReader.h"
#include "libtorrent/ResumeWriter.h"
#include "support/Bdecoded.h"

namespace {

using namespace std::string_literals;

const char kHash[] = "0123456789abcdef0123456789abcdef01234567";
// The block size of these boxes, half of their piece length, so one piece is two blocks.
const std::uint32_t S = 16384;

// A two-file torrent "two files" of 3 pieces of 32 KiB over 40000 + 40000 bytes, every block
// done.
Box TwoFileBox() {
    Box box;
    box.infoHash = kHash;
    box.name = "two files";
    box.metainfo = "d4:infod4:name9:two filesee";  // only its presence matters here
    box.pieceLength = 2 * S;
    box.blockSize = S;
    box.savePath = "/srv/data";
    box.files.resize(2);
    box.files[0].length = 40000;
    box.files[1].length = 40000;
    // 80000 / 16384 is 4.88, so five blocks, the last of 14464 bytes. Pieces 0 and 1 take two
    // blocks each and piece 2 takes the single one left, which is why a complete box shows three
    // piece bytes further down.
    box.blocks.Append({true, 0}, 5);
    return box;
}

// Gives the reader the layout of the torrent as its metainfo would. The files get the names "two
// files/0" and "two files/1", while the box's own paths stay empty unless a test renames a file.
TorrentInfo InfoOf(const Box& box) {
    TorrentInfo info;
    info.name = box.name;
    info.pieceLength = box.pieceLength;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        info.files.push_back({box.files[i].length, "two files/" + std::to_string(i)});
    }
    return info;
}

// The writer takes the function that turns a file into a priority number as an argument. This
// helper passes libtorrent's own scale.
std::string Encode(const Box& box) {
    return LibtorrentResumeWriter(box).Encode(LibtorrentFilePriority);
}

TEST(LibtorrentResumeWriter, RunStateAsPausedAndAutoManaged) {
    const struct {
        bool isPaused, isForced;
        std::int64_t paused, autoManaged;
    } cases[] = {
        {false, false, 0, 1},  // in the client's queue
        {true, false, 1, 0},   // stopped: Deluge 2.2.0 starts a paused torrent left managed
        {false, true, 0, 0},   // forced
        {true, true, 1, 0},    // forced means nothing on a paused torrent
    };
    // The two flags of the box make four combinations, and all are listed. Managed is 1 in just
    // one of them, when the torrent is neither paused nor forced.
    for (const auto& c : cases) {
        Box box = TwoFileBox();
        box.isPaused = c.isPaused;
        box.isForced = c.isForced;
        const Bdecoded resume = Bdecode(Encode(box));
        EXPECT_EQ(resume["paused"].integer, c.paused) << c.isPaused << c.isForced;
        EXPECT_EQ(resume["auto_managed"].integer, c.autoManaged) << c.isPaused << c.isForced;
    }
}

TEST(LibtorrentResumeWriter, KeysOfATorrentWithMetadata) {
    Box box = TwoFileBox();
    // 64 digits, the length the writer demands. The last byte is 0x0f, so a conversion that lost a
    // leading zero digit would show.
    box.infoHashV2 = std::string(62, 'a') + "0f";
    // Only the second file has a path of its own on disk. The first one still needs an entry in
    // mapped_files, an empty string, because the entries are matched to files by position.
    box.files[1].pathOnDisk = "two files/1.part";
    box.maxConnections = 30;
    box.trackers = {{"http://a/announce"}};
    const Bdecoded resume = Bdecode(Encode(box));  // strict: keys must be in bencoding's order
    // The full list, so a key the writer newly adds for such a box has to be added here too. Order
    // goes by raw bytes: '-' (0x2D) comes before '_' (0x5F), which puts "file-version" ahead of
    // "file_priority". There is no "name" here, unlike in the magnet test, which has no metainfo.
    EXPECT_EQ(resume.Keys(),
              (std::vector<std::string>{
                  "added_time", "auto_managed", "completed_time", "download_rate_limit",
                  "file-format", "file-version", "file_priority", "info-hash", "info-hash2",
                  "mapped_files", "max_connections", "paused", "pieces", "save_path",
                  "total_downloaded", "total_uploaded", "trackers", "upload_rate_limit"}));
    EXPECT_EQ(resume["file-format"].bytes, "libtorrent resume file");
    EXPECT_EQ(resume["file-version"].integer, 1);
    EXPECT_EQ(resume["info-hash"].bytes, *HexToBytes(kHash));
    EXPECT_EQ(resume["info-hash2"].bytes, *HexToBytes(box.infoHashV2));
    // A file whose priority was never touched is written as 4.
    EXPECT_EQ(resume["file_priority"].Ints(), (std::vector<std::int64_t>{4, 4}));
    EXPECT_EQ(resume["mapped_files"].Strings(),
              (std::vector<std::string>{"", "two files/1.part"}));  // where the data lies now
    // One byte for each piece, not for each block: five done blocks make three bytes of value 1.
    EXPECT_EQ(resume["pieces"].bytes, "\1\1\1");
    // The box sets no limit, which is written as -1.
    EXPECT_EQ(resume["download_rate_limit"].integer, -1);
}

TEST(LibtorrentResumeWriter, MagnetHasANameAndNoFiles) {
    Box box;
    box.infoHash = kHash;
    box.name = "magnet été";
    // The s suffix makes the left side a std::string. Two character arrays could not be joined
    // with +.
    box.magnetUri = "magnet:?xt=urn:btih:"s + kHash;
    box.savePath = "/srv/data";
    const Bdecoded resume = Bdecode(Encode(box));
    EXPECT_EQ(resume["name"].bytes, "magnet été");
    EXPECT_EQ(resume["pieces"].bytes, "");
    EXPECT_FALSE(resume.Has("file_priority"));
    EXPECT_FALSE(resume.Has("mapped_files"));
    // Having no missing block is not enough to be finished: a box without any blocks is not.
    EXPECT_FALSE(LibtorrentResumeWriter(box).IsFinished());
}

TEST(LibtorrentResumeWriter, FilePrioritiesOnTheClientsScale) {
    Box box = TwoFileBox();
    // An unwanted file becomes 0 whatever its priority, and 20 maps to 7, the top of libtorrent's
    // scale.
    box.files[0].doNotDownload = true;
    box.files[1].priority = 20;
    EXPECT_EQ(Bdecode(Encode(box))["file_priority"].Ints(), (std::vector<std::int64_t>{0, 7}));
    LibtorrentResumeWriter resume(box);
    // The numbers come from the function passed in and are written as they are. This one ignores
    // the priority of 20, so the second file gets 1 where the libtorrent scale gave 7.
    const std::string bytes =
        resume.Encode([](const Box::FileInfo& file) { return file.doNotDownload ? 0 : 1; });
    EXPECT_EQ(Bdecode(bytes)["file_priority"].Ints(), (std::vector<std::int64_t>{0, 1}));
}

// The client's members go where bencoding's order puts them, whatever order they come in.
TEST(LibtorrentResumeWriter, ClientMembersMergeByKey) {
    const Box box = TwoFileBox();
    LibtorrentResumeWriter resume(box);
    EXPECT_TRUE(resume.IsFinished());
    EXPECT_EQ(resume.Pieces(), "\1\1\1");
    // Added out of order on purpose. Uppercase sorts before lowercase, so "Aa-first" leads.
    // "allocation" belongs between "added_time" and "auto_managed", and "qBt-tags" between
    // "pieces" and "save_path", so members have to be woven into the writer's own keys, not just
    // put before or after them.
    resume.Add("zz-last").Int(1);
    resume.Add("qBt-tags").BeginList().Bytes("a").End();
    resume.Add("allocation").Bytes("sparse");
    resume.Add("Aa-first").Int(2);
    const Bdecoded decoded = Bdecode(resume.Encode(LibtorrentFilePriority));
    const std::vector<std::string> keys = decoded.Keys();
    EXPECT_EQ(keys.front(), "Aa-first");
    EXPECT_EQ(keys.back(), "zz-last");
    EXPECT_EQ(decoded["allocation"].bytes, "sparse");
    EXPECT_EQ(decoded["qBt-tags"].Strings(), std::vector<std::string>{"a"});
    EXPECT_EQ(decoded["pieces"].bytes, "\1\1\1");
}

TEST(LibtorrentResumeWriter, MisusedMembersAreProgrammingErrors) {
    const Box box = TwoFileBox();
    // In turn: a key the writer itself writes, the same key twice, a list left open, and a key
    // without a value.
    const std::vector<std::function<void(LibtorrentResumeWriter&)>> misuses = {
        [](LibtorrentResumeWriter& r) { r.Add("paused").Int(0); },
        [](LibtorrentResumeWriter& r) {
            r.Add("x").Int(0);
            r.Add("x").Int(1);
        },
        [](LibtorrentResumeWriter& r) { r.Add("x").BeginList(); },
        [](LibtorrentResumeWriter& r) { r.Add("x"); },
    };
    for (std::size_t i = 0; i < misuses.size(); ++i) {
        // A new writer for each misuse, since a bad member stays in the writer it was added to.
        LibtorrentResumeWriter resume(box);
        // Runs outside EXPECT_THROW, so Add itself must not throw here. The error is due when
        // Encode is called.
        misuses[i](resume);
        EXPECT_THROW(resume.Encode(LibtorrentFilePriority), std::logic_error) << i;
    }
}

// Beside the refusals BuildFastResume shows (tests/qbittorrent): the v2 hash and where the data
// lies now.
TEST(LibtorrentResumeWriter, RefusesWhatLibtorrentWouldMisplace) {
    const struct {
        const char* what;
        std::function<void(Box&)> change;
        const char* message;
    } cases[] = {
        {"short v2 hash", [](Box& b) { b.infoHashV2 = kHash; },
         "v2 info-hash is not 64 hexadecimal digits"},
        {"v2 hash not hex", [](Box& b) { b.infoHashV2 = std::string(64, 'g'); },
         "v2 info-hash is not 64 hexadecimal digits"},
        {"data out of the save path", [](Box& b) { b.files[1].pathOnDisk = "../x.part"; },
         "renamed file path leaves the save path: \"../x.part\""},
    };
    for (const auto& c : cases) {
        Box box = TwoFileBox();
        c.change(box);
        try {
            // The constructor is what must throw. Encode is never reached, so a caller learns of a
            // bad box before it adds members.
            LibtorrentResumeWriter resume(box);
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
    }
}

// What the writer writes of a Box, the reader reads back: every field the pair carries.
TEST(LibtorrentResumeWriter, ReaderReadsBackWhatItWrites) {
    const std::vector<std::pair<const char*, std::function<void(Box&)>>> cases = {
        {"as it is", [](Box&) {}},
        {"everything set",
         [](Box& b) {
             b.infoHashV2 = std::string(64, 'c');
             b.addedTime = 1700000000;
             // 2^32 - 1, the last second that IsTimeInRange accepts.
             b.completedTime = 4294967295;
             b.downloadedBytes = 80000;
             // 2^40 does not fit in 32 bits, so a narrowed counter would read back as 0.
             b.uploadedBytes = std::uint64_t{1} << 40;
             b.isForced = true;
             b.downloadSpeedLimit = {Box::LimitMode::Enabled, 51200};
             b.uploadSpeedLimit = {Box::LimitMode::Enabled, 1};
             b.maxConnections = 16777214;
             b.sequentialDownload = false;
             b.activeSeconds = 500;
             b.seedingSeconds = 200;
             b.downloadingSeconds = 120;
             // Two groups, of two trackers and of one. The grouping has to survive as well as the
             // order.
             b.trackers = {{"http://a/announce", "http://b/announce"}, {"udp://c:80"}};
             b.files[0].doNotDownload = true;
             // libtorrent knows just the priorities 0 to 7, so many box values share a number and
             // cannot come back exactly. A value used here must be one that
             // ApplyLibtorrentFilePriority gives back, as it does for 13 and for the -20 below.
             b.files[1].priority = 13;
             // The first file keeps an empty path, and it has to read back as empty, not as the
             // name InfoOf gives it.
             b.files[1].path = "two files/renamed ünï.bin";
             b.savePath = "/srv/Загрузки 下载";
         }},
        {"paused and partly done",
         [](Box& b) {
             b.isPaused = true;
             // TwoFileBox has already filled the list, so it is emptied before the new runs go in.
             b.blocks.clear();
             // Two blocks fill the first piece exactly, so whole pieces are enough to describe
             // this state.
             b.blocks.Append({true, 0}, 2);
             b.blocks.Append({false, 0}, 3);
             b.files[0].priority = -20;
         }},
    };
    for (const auto& [what, change] : cases) {
        Box box = TwoFileBox();
        change(box);
        const std::string bytes = Encode(box);
        const Document document = DecodeBencode(bytes);
        // With metadata present the resume holds no name, piece length or file lengths, as the key
        // list above shows. The reader has to take them from this.
        const TorrentInfo info = InfoOf(box);
        Box read;
        ReadLibtorrentResume(Field(document.Root(), "x"), &info, ApplyLibtorrentFilePriority, read);
        SCOPED_TRACE(what);
        EXPECT_EQ(read.name, box.name);
        EXPECT_EQ(read.infoHashV2, box.infoHashV2);
        EXPECT_EQ(read.savePath, box.savePath);
        EXPECT_EQ(read.addedTime, box.addedTime);
        EXPECT_EQ(read.completedTime, box.completedTime);
        EXPECT_EQ(read.downloadedBytes, box.downloadedBytes);
        EXPECT_EQ(read.uploadedBytes, box.uploadedBytes);
        EXPECT_EQ(read.isPaused, box.isPaused);
        EXPECT_EQ(read.isForced, box.isForced);
        EXPECT_EQ(read.downloadSpeedLimit.mode, box.downloadSpeedLimit.mode);
        EXPECT_EQ(read.downloadSpeedLimit.value, box.downloadSpeedLimit.value);
        EXPECT_EQ(read.uploadSpeedLimit.mode, box.uploadSpeedLimit.mode);
        EXPECT_EQ(read.uploadSpeedLimit.value, box.uploadSpeedLimit.value);
        EXPECT_EQ(read.maxConnections, box.maxConnections);
        EXPECT_EQ(read.sequentialDownload, box.sequentialDownload);
        EXPECT_EQ(read.activeSeconds, box.activeSeconds);
        EXPECT_EQ(read.seedingSeconds, box.seedingSeconds);
        EXPECT_EQ(read.downloadingSeconds, box.downloadingSeconds);
        EXPECT_EQ(read.trackers, box.trackers);
        // Stops the test on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(read.files.size(), box.files.size());
        for (std::size_t i = 0; i < box.files.size(); ++i) {
            EXPECT_EQ(read.files[i].doNotDownload, box.files[i].doNotDownload) << i;
            // An unwanted file is written as 0, which leaves no trace of its priority, so there is
            // nothing to compare.
            if (!box.files[i].doNotDownload) {
                EXPECT_EQ(read.files[i].priority, box.files[i].priority) << i;
            }
            EXPECT_EQ(read.files[i].path, box.files[i].path) << i;
        }
        EXPECT_EQ(read.pieceLength, box.pieceLength);
        // Equality covers the flag and the check time of each block, so the reader must rebuild
        // five blocks of time 0, not merely the right number of pieces.
        EXPECT_EQ(read.blocks, box.blocks);
        EXPECT_FALSE(read.completionUnknown);
    }
}

}  // namespace
