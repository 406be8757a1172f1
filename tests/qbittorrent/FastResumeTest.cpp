/*
 * Builds qBittorrent resume files from boxes and checks them by decoding the bytes back to JSON.
 * Most tests start from TwoFileBox(), a valid and finished box, change the few fields they are
 * about, pass it to BuildFastResume() and look up keys in what Decoded() returns. They check
 * values, keys that must be absent, and boxes that must be refused with an exception. The mapping
 * of file priorities is tested directly, without a resume file.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/CodecTestSupport.h"
#include "common/Hex.h"
#include "libtorrent/FilePriority.h"
#include "qbittorrent/FastResume.h"
#include "qbittorrent/QBittorrentPriority.h"

namespace {

const char kHash[] = "0123456789abcdef0123456789abcdef01234567";

// Strings keep their raw bytes on the way through, so the binary info-hash can be compared with
// the output of HexToBytes().
Json::Value Decoded(const std::string& bytes) {
    return ToJson(DecodeBencode(bytes).Root());
}

// A two-file torrent of 3 pieces of 32 KiB (2 blocks each) over 40000 + 40000 bytes: the last
// piece is short and holds a single block.
Box TwoFileBox() {
    Box box;
    box.infoHash = kHash;
    box.name = "two files";
    box.metainfo = "d4:infod4:name9:two filesee";  // only its presence matters here
    box.pieceLength = 32768;
    box.blockSize = 16384;
    box.savePath = "/srv/data";
    box.files.resize(2);
    box.files[0].length = 40000;
    box.files[1].length = 40000;
    // 80000 bytes in blocks of 16384 make 5 blocks, four full ones and one of 14464 bytes. All are
    // done, so the box counts as finished; a test that needs an unfinished one has to replace
    // them.
    box.blocks.Append({true, 0}, 5);
    return box;
}

// Starts from an explicit array value, so that an empty list is an array and not null.
Json::Value List(std::initializer_list<Json::Value> items) {
    Json::Value list(Json::arrayValue);
    for (const Json::Value& item : items) {
        list.append(item);
    }
    return list;
}

// By meaning: Deluge 2's normal 4 (libtorrent's numbers) is qBittorrent's Normal 1, its low 1
// has nothing below Normal to go to, its high 7 is qBittorrent's Maximum.
TEST(FastResumeTest, DelugePrioritiesKeepSkipHighAndMaximum) {
    // Indexed by the Deluge priority: 0 stays skipped, 1 to 4 become 1, 5 and 6 become 6, and 7
    // stays 7.
    const std::vector<int> qbittorrent = {0, 1, 1, 1, 1, 6, 6, 7};
    for (int deluge = 0; deluge <= 7; ++deluge) {
        Box::FileInfo file;
        ApplyLibtorrentFilePriority(deluge, file);  // as the Deluge 2 source fills the box
        EXPECT_EQ(QBittorrentFilePriority(file), qbittorrent[deluge]) << "Deluge " << deluge;
    }
    // The values sit on both sides of each step of the box's scale: 3 still gives 1 and 4 gives 6,
    // 16 still gives 6 and 17 gives 7.
    const struct {
        std::int32_t box;
        std::int32_t qbittorrent;
    } boxScale[] = {{-20, 1}, {0, 1}, {3, 1}, {4, 6}, {16, 6}, {17, 7}, {20, 7}};
    for (const auto& c : boxScale) {
        Box::FileInfo file;
        file.priority = c.box;
        EXPECT_EQ(QBittorrentFilePriority(file), c.qbittorrent) << "Box " << c.box;
    }
    // Values beyond the -20 to 20 used above fall into the nearest class. Even -1000 gives 1 and
    // not 0, since 0 would mean that the file is skipped.
    Box::FileInfo extreme;
    extreme.priority = 1000;
    EXPECT_EQ(QBittorrentFilePriority(extreme), 7);
    extreme.priority = -1000;
    EXPECT_EQ(QBittorrentFilePriority(extreme), 1);
}

TEST(FastResumeTest, CarriesTheBoxStateInLibtorrentAndQBittorrentKeys) {
    Box box = TwoFileBox();
    box.addedTime = 1700000000;
    box.completedTime = 1700000100;
    box.downloadedBytes = 80000;
    box.uploadedBytes = 123456;
    box.isPaused = true;
    // Skipping is a flag of its own and gives priority 0; the 20 of the second file gives 7, hence
    // the list {0, 7} below.
    box.files[0].doNotDownload = true;
    box.files[1].priority = 20;
    box.files[1].path = "two files/renamed.bin";
    box.trackers = {{"http://a/announce", "http://b/announce"}, {"udp://c:80"}};
    box.labels = {"linux", "other"};
    box.maxConnections = 30;
    // The three durations differ so that the result shows which were used: finished_time is 500 -
    // 120 = 380, neither the active time nor the seeding time of 200.
    box.activeSeconds = 500;
    box.seedingSeconds = 200;
    box.downloadingSeconds = 120;
    box.sequentialDownload = true;
    box.firstLastPiecesFirst = true;
    // The ratio is stored in thousandths, 2.5 as 2500. The download speed is rounded to a whole
    // number, 51200.4 to 51200, and the disabled upload limit becomes -1 whatever value it
    // carries.
    box.ratioLimit = {Box::LimitMode::Enabled, 2.5};
    box.downloadSpeedLimit = {Box::LimitMode::Enabled, 51200.4};
    box.uploadSpeedLimit = {Box::LimitMode::Disabled, 1000};
    const FastResumeFile file = BuildFastResume(box);
    const Json::Value resume = Decoded(file.bytes);
    EXPECT_TRUE(file.finished);
    // The info-hash is stored as 20 raw bytes, not as hexadecimal text, and "pieces" holds one
    // byte for each of the 3 pieces. The seeding time limit was not set in the box, so it comes
    // out as -2, the global limit.
    const std::vector<std::pair<const char*, Json::Value>> scalars = {
        {"file-format", "libtorrent resume file"},
        {"file-version", 1},
        {"info-hash", *HexToBytes(kHash)},
        {"save_path", "/srv/data"},
        {"added_time", 1700000000},
        {"completed_time", 1700000100},
        {"total_downloaded", 80000},
        {"total_uploaded", 123456},
        {"active_time", 500},
        {"seeding_time", 200},
        {"finished_time", 380},  // active while not downloading: what qBittorrent shows
        {"max_connections", 30},
        {"sequential_download", 1},
        {"paused", 1},
        {"auto_managed", 0},
        {"download_rate_limit", 51200},
        {"upload_rate_limit", -1},
        {"qBt-savePath", "/srv/data"},
        {"qBt-ratioLimit", 2500},
        {"qBt-seedingTimeLimit", -2},
        {"qBt-category", "linux"},
        {"qBt-name", "two files"},
        {"qBt-seedStatus", 1},
        {"qBt-contentLayout", "Original"},
        {"qBt-firstLastPiecePriority", 1},
        {"qBt-stopCondition", "None"},
        {"pieces", "\1\1\1"},
    };
    for (const auto& [key, value] : scalars) {
        EXPECT_EQ(resume[key], value) << key;
    }
    EXPECT_EQ(resume["file_priority"], List({0, 7}));
    // One entry for each file, in file order; a file that was not renamed keeps its place with an
    // empty string.
    EXPECT_EQ(resume["mapped_files"], List({"", "two files/renamed.bin"}));
    // The first index is the tier and the second the tracker within it, so the grouping of the box
    // survives.
    EXPECT_EQ(resume["trackers"][0][1], "http://b/announce");
    EXPECT_EQ(resume["trackers"][1][0], "udp://c:80");
    EXPECT_EQ(resume["qBt-tags"], List({"other"}));  // the labels after the category
    EXPECT_FALSE(resume.isMember("qBt-downloadPath"));
    EXPECT_FALSE(resume.isMember("name"));  // the metainfo names a torrent with metadata
    // Without a downloading time there is nothing to subtract from the active time, so
    // finished_time falls back.
    box.downloadingSeconds.reset();
    EXPECT_EQ(Decoded(BuildFastResume(box).bytes)["finished_time"], 200);  // the seeding time
}

// qBittorrent shows a torrent with "paused" 0 and "auto_managed" 0 as forced (measured on 4.5.2),
// outside its queue limits; paused wins over forced.
TEST(FastResumeTest, ForcedStartOutsideTheQueue) {
    // All four combinations: auto_managed is 1 only for a torrent that is neither paused nor
    // forced.
    const struct {
        bool isPaused, isForced;
        int paused, autoManaged;
    } cases[] = {
        {false, true, 0, 0}, {true, true, 1, 0}, {false, false, 0, 1}, {true, false, 1, 0}};
    for (const auto& c : cases) {
        Box box = TwoFileBox();
        box.isPaused = c.isPaused;
        box.isForced = c.isForced;
        const Json::Value resume = Decoded(BuildFastResume(box).bytes);
        EXPECT_EQ(resume["paused"], c.paused) << c.isPaused << c.isForced;
        EXPECT_EQ(resume["auto_managed"], c.autoManaged) << c.isPaused << c.isForced;
    }
}

// Optional facts that the box lacks are left out instead of written as zero, which would claim a
// known value. Limits are different: their keys are present and say "use the global one".
TEST(FastResumeTest, LeavesOutWhatTheSourceDoesNotKnow) {
    const Json::Value resume = Decoded(BuildFastResume(TwoFileBox()).bytes);
    for (const char* key : {"active_time", "seeding_time", "finished_time", "max_connections",
                            "sequential_download", "trackers", "mapped_files"}) {
        EXPECT_FALSE(resume.isMember(key)) << key;
    }
    // This is -2, the mark for the global limit, in the thousandths that ratios are stored in.
    EXPECT_EQ(resume["qBt-ratioLimit"], -2000);  // the global limit
    EXPECT_EQ(resume["qBt-inactiveSeedingTimeLimit"], -2);
    EXPECT_EQ(resume["paused"], 0);
    EXPECT_EQ(resume["auto_managed"], 1);
}

TEST(FastResumeTest, LimitsAsQBittorrentCountsThem) {
    // Each limit is applied to a speed, a ratio and a time. An enabled speed of 0 is written as
    // -1, yet 0.4 becomes 1 instead of rounding to 0; for ratio and minutes 0 is a real limit.
    // 45.5 rounds up to 46. A value of 1e12 is capped at 2147483647 for speed and minutes, and its
    // ratio at 1000000000000, not 1e15. A negative enabled value counts as disabled.
    const struct {
        Box::Limit limit;
        std::int64_t rate;
        std::int64_t ratio;
        std::int64_t minutes;
    } cases[] = {
        {{Box::LimitMode::UseGlobal, 5}, -1, -2000, -2},
        {{Box::LimitMode::Disabled, 5}, -1, -1000, -1},
        {{Box::LimitMode::Enabled, 0}, -1, 0, 0},
        {{Box::LimitMode::Enabled, 0.4}, 1, 400, 0},
        {{Box::LimitMode::Enabled, 1.25}, 1, 1250, 1},
        {{Box::LimitMode::Enabled, 45.5}, 46, 45500, 46},
        {{Box::LimitMode::Enabled, 1e12}, 2147483647, 1000000000000, 2147483647},
        {{Box::LimitMode::Enabled, -3}, -1, -1000, -1},
    };
    for (const auto& c : cases) {
        Box box = TwoFileBox();
        box.downloadSpeedLimit = c.limit;
        box.ratioLimit = c.limit;
        box.idleSeedingLimit = c.limit;
        const Json::Value resume = Decoded(BuildFastResume(box).bytes);
        // Read as 64 bits throughout because the capped ratio does not fit into 32.
        EXPECT_EQ(resume["download_rate_limit"].asInt64(), c.rate) << c.limit.value;
        EXPECT_EQ(resume["qBt-ratioLimit"].asInt64(), c.ratio) << c.limit.value;
        EXPECT_EQ(resume["qBt-inactiveSeedingTimeLimit"].asInt64(), c.minutes) << c.limit.value;
    }
}

// qBittorrent moves the data whenever qBt-savePath differs from save_path, except into the save
// path from a download path once the torrent finishes.
TEST(FastResumeTest, SavePathNeverMakesQBittorrentMoveData) {
    Box box = TwoFileBox();
    // The same box is built twice, first with all blocks done and then with none. Only the
    // unfinished one may carry /srv/done, with its present folder as the download path.
    box.completedSavePath = "/srv/done";
    Json::Value resume = Decoded(BuildFastResume(box).bytes);  // finished: stays in /srv/data
    EXPECT_EQ(resume["save_path"], "/srv/data");
    EXPECT_EQ(resume["qBt-savePath"], "/srv/data");
    EXPECT_FALSE(resume.isMember("qBt-downloadPath"));
    // Append() adds to the list, so the done blocks have to go first.
    box.blocks.clear();
    box.blocks.Append({false, 0}, 5);
    resume = Decoded(BuildFastResume(box).bytes);  // unfinished: moves on completion
    EXPECT_EQ(resume["save_path"], "/srv/data");
    EXPECT_EQ(resume["qBt-downloadPath"], "/srv/data");
    EXPECT_EQ(resume["qBt-savePath"], "/srv/done");
}

TEST(FastResumeTest, MagnetHasNoFilesAndNoPieces) {
    Box box;
    // Upper-case digits are accepted and give the same 20 bytes. There is no metainfo and there
    // are no files, so the resume file has to carry the name itself.
    box.infoHash = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    box.name = "magnet été";
    box.magnetUri = "magnet:?xt=urn:btih:abcdef0123456789abcdef0123456789abcdef01";
    box.savePath = "/srv/data";
    box.isPaused = true;
    box.trackers = {{"http://t/announce"}};
    const FastResumeFile file = BuildFastResume(box);
    const Json::Value resume = Decoded(file.bytes);
    EXPECT_FALSE(file.finished);
    EXPECT_EQ(resume["info-hash"].asString(), *HexToBytes(box.infoHash));
    EXPECT_EQ(resume["name"], "magnet été");
    EXPECT_EQ(resume["qBt-name"], "magnet été");
    // The key is present but empty, unlike the file keys below, which are absent.
    EXPECT_EQ(resume["pieces"], "");
    EXPECT_EQ(resume["trackers"][0][0], "http://t/announce");
    EXPECT_EQ(resume["qBt-savePath"], "/srv/data");
    EXPECT_EQ(resume["qBt-contentLayout"], "Original");
    EXPECT_EQ(resume["paused"], 1);
    EXPECT_FALSE(resume.isMember("file_priority"));
    EXPECT_FALSE(resume.isMember("mapped_files"));
}

TEST(FastResumeTest, RefusesWhatQBittorrentWouldMisplace) {
    // Each change breaks one thing in an otherwise valid box, so the message can come only from
    // that check.
    const struct {
        const char* what;
        std::function<void(Box&)> change;
        const char* message;
    } cases[] = {
        {"short hash", [](Box& b) { b.infoHash = "0123"; },
         "info-hash is not 40 hexadecimal digits"},
        {"not hex", [](Box& b) { b.infoHash[3] = 'g'; }, "info-hash is not 40 hexadecimal digits"},
        {"empty save path", [](Box& b) { b.savePath.clear(); }, "save path is not absolute: \"\""},
        {"relative save path", [](Box& b) { b.savePath = "data"; },
         "save path is not absolute: \"data\""},
        {"no piece length", [](Box& b) { b.pieceLength = 0; },
         "the metainfo gives no piece length"},
        {"too many pieces",
         [](Box& b) {
             // One-byte pieces over more than 2^40 bytes are far above the limit of 2^24. With one
             // byte stored per piece the list would take over a tebibyte, so the count has to be
             // refused before such a list is built.
             b.pieceLength = 1;
             b.files[0].length = std::uint64_t{1} << 40;
         },
         "more pieces than the 16777216 supported"},
        {"renamed out of the save path", [](Box& b) { b.files[1].path = "../etc/x"; },
         "renamed file path leaves the save path: \"../etc/x\""},
        {"renamed to an absolute path", [](Box& b) { b.files[0].path = "/etc/x"; },
         "renamed file path leaves the save path: \"/etc/x\""},
    };
    for (const auto& c : cases) {
        // A new box for each case, so that no earlier change is left in it.
        Box box = TwoFileBox();
        c.change(box);
        try {
            BuildFastResume(box);
            // ADD_FAILURE() records the failure and goes on, where FAIL() would return and skip
            // the remaining cases.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
    }
}

}  // namespace
