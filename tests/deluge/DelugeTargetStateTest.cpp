// A Box as Deluge 2's TorrentState: the attributes, their types (read back by Python's pickle,
// which tells a float from an int and a list from a tuple), the priority and speed scales, and
// the torrent id of a v1+v2 hybrid.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "codec/PickleWriter.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "deluge/DelugeTargetState.h"
#include "deluge/DelugeTorrentId.h"
#include "support/JsonBencode.h"
#include "support/PythonPickle.h"

namespace {

// Forty hex digits, the length of a SHA-1 info-hash. Tests pass it both as the box's hash and as
// the torrent id, so each can check that it comes through unchanged.
const char kId[] = "0123456789abcdef0123456789abcdef01234567";

// Priority and the skip flag are set apart from each other, so a case can hold both: File(20,
// true) is a high-priority file that must still come out as 0, skipped.
Box::FileInfo File(std::int32_t priority, bool skipped = false) {
    Box::FileInfo file;
    file.length = 100;
    file.priority = priority;
    file.doNotDownload = skipped;
    return file;
}

// A torrent with metadata and every option set.
Box FullBox() {
    Box box;
    box.infoHash = kId;
    box.name = "Ünï name";
    // Just enough bencode to count as metadata: an info dictionary with a length of 100. It lists
    // no files, so the four priorities expected later can come only from box.files.
    box.metainfo = "d4:infod6:lengthi100eee";
    box.savePath = "/data/Загрузки";
    box.completedSavePath = "/data/done";
    box.isPaused = true;
    // Bytes per second here, KiB per second in the state: 60000 / 1024 = 58.59375, a fraction that
    // would show any rounding to a whole number.
    box.downloadSpeedLimit = {Box::LimitMode::Enabled, 60000};
    // The value beside UseGlobal is deliberately a plausible limit. The state must hold -1 all the
    // same, which proves that the mode decides and not the number.
    box.uploadSpeedLimit = {Box::LimitMode::UseGlobal, 51200};
    box.ratioLimit = {Box::LimitMode::Enabled, 0.75};
    box.maxConnections = 7;
    // One file for each outcome, in an order the tests rely on: normal, low, high and skipped
    // become 4, 1, 7, 0.
    box.files = {File(0), File(-20), File(20), File(0, true)};
    // Two tiers with three URLs in all. The state flattens them into one list in which each URL
    // carries its tier index: 0, 0, 1.
    box.trackers = {{"http://a/announce", "http://b/announce"}, {"udp://c:80"}};
    box.sequentialDownload = true;
    box.firstLastPiecesFirst = true;
    return box;
}

// The counterpart of FullBox: metainfo and files stay empty and magnetUri is set, which makes the
// box a magnet for MakeTorrentState and DelugeTorrentId.
Box MagnetBox() {
    Box box;
    box.infoHash = kId;
    box.name = "magnet name";
    box.magnetUri = std::string("magnet:?xt=urn:btih:") + kId + "&dn=magnet%20name";
    box.savePath = "/data";
    box.trackers = {{"http://a/announce", "http://b/announce"}};
    return box;
}

// Runs the real writer from start to end, so the Python test loads the same bytes
// WriteTorrentState would put into a pickle, closed by Finish().
std::string Pickled(const DelugeTorrentState& state) {
    PickleWriter out;
    WriteTorrentState(out, state);
    return out.Finish();
}

// The expected numbers fit 4 + 3 * priority / 20, rounded to the nearest and held within 1 to 7.
// So 7 gives 5.05 and then 5, 13 gives 5.95 and then 6, 3 gives 4.45 and then 4, and 40 stops at
// 7. The skip flag overrides all of this with 0.
TEST(DelugeTargetState, FilePrioritiesByMeaning) {
    // Box scale: 0 normal, +-20 the edges of a source's range (Transmission's high and low,
    // qBittorrent's maximum); Deluge 2: 0 skip, 1 low, 4 normal, 7 high.
    const std::vector<std::pair<Box::FileInfo, std::int64_t>> cases = {
        {File(0), 4},        {File(-20), 1},     {File(20), 7},  {File(7), 5},
        {File(13), 6},       {File(40), 7},      {File(-40), 1}, {File(-7), 3},
        {File(20, true), 0}, {File(0, true), 0}, {File(3), 4},   {File(-3), 4},
    };
    Box box = FullBox();
    // FullBox's own files must go first, or their four priorities would stand before the expected
    // ones. All cases then share one box, so the comparison checks the order of the files too.
    box.files.clear();
    std::vector<std::int64_t> expected;
    for (const auto& [file, priority] : cases) {
        box.files.push_back(file);
        expected.push_back(priority);
    }
    EXPECT_EQ(MakeTorrentState(box, kId, false).filePriorities, expected);
}

// A limit that is not in force becomes -1.0. An enabled limit of 0 does as well, so 0 never
// reaches the state as a speed. The value of 1 byte per second shows that small limits are neither
// rounded up nor lost.
TEST(DelugeTargetState, SpeedsInKiBPerSecond) {
    const std::vector<std::pair<Box::Limit, double>> cases = {
        {{Box::LimitMode::Enabled, 60000}, 58.59375}, {{Box::LimitMode::Enabled, 51200}, 50.0},
        {{Box::LimitMode::Enabled, 126464}, 123.5},   {{Box::LimitMode::Enabled, 1}, 1 / 1024.0},
        {{Box::LimitMode::Enabled, 0}, -1.0},         {{Box::LimitMode::UseGlobal, 51200}, -1.0},
        {{Box::LimitMode::Disabled, 51200}, -1.0},
    };
    for (const auto& [limit, expected] : cases) {
        EXPECT_DOUBLE_EQ(DelugeSpeedLimit(limit), expected) << limit.value;
    }
}

TEST(DelugeTargetState, EveryOptionOfATorrentWithMetadata) {
    // The third argument is what isFinished reports below; the defaults test passes false and
    // expects false.
    const DelugeTorrentState state = MakeTorrentState(FullBox(), kId, true);
    EXPECT_EQ(state.torrentId, kId);
    EXPECT_EQ(state.filename, "");
    EXPECT_EQ(state.savePath, "/data/Загрузки");
    EXPECT_TRUE(state.paused);
    EXPECT_TRUE(state.autoManaged);  // paused torrents stay in the queue
    EXPECT_DOUBLE_EQ(state.maxDownloadSpeed, 58.59375);
    EXPECT_DOUBLE_EQ(state.maxUploadSpeed, -1.0);
    EXPECT_EQ(state.maxConnections, 7);
    EXPECT_EQ(state.maxUploadSlots, -1);
    EXPECT_TRUE(state.stopAtRatio);
    EXPECT_DOUBLE_EQ(state.stopRatio, 0.75);
    EXPECT_EQ(state.filePriorities, (std::vector<std::int64_t>{4, 1, 7, 0}));
    // Fatal checks, because the lines after them dereference the optional and index into the list.
    // A plain EXPECT would go on into undefined behaviour.
    ASSERT_TRUE(state.trackers);
    ASSERT_EQ(state.trackers->size(), 3u);
    EXPECT_EQ((*state.trackers)[1].url, "http://b/announce");
    EXPECT_EQ((*state.trackers)[1].tier, 0);
    EXPECT_EQ((*state.trackers)[2].url, "udp://c:80");
    EXPECT_EQ((*state.trackers)[2].tier, 1);
    EXPECT_TRUE(state.isFinished);
    EXPECT_TRUE(state.prioritizeFirstLast);
    EXPECT_TRUE(state.sequentialDownload);
    EXPECT_TRUE(state.moveCompleted);
    EXPECT_EQ(state.moveCompletedPath, "/data/done");
    EXPECT_FALSE(state.magnet);
    EXPECT_EQ(state.name, "Ünï name");
}

TEST(DelugeTargetState, DefaultsForWhatTheSourceDoesNotSay) {
    Box box = FullBox();
    box.isPaused = false;
    box.downloadSpeedLimit = {};
    // A ratio that is switched off must not leak its number: stopRatio is expected to be the
    // default 2.0, not 3.0.
    box.ratioLimit = {Box::LimitMode::Disabled, 3.0};
    box.maxConnections.reset();
    box.trackers.clear();  // the metainfo's stand: None, which Deluge fills from the metainfo
    box.sequentialDownload.reset();
    box.firstLastPiecesFirst.reset();
    // Equal paths turn moveCompleted off, yet moveCompletedPath is still filled, with the save
    // path, rather than left empty.
    box.completedSavePath = box.savePath;  // moves nowhere
    const DelugeTorrentState state = MakeTorrentState(box, kId, false);
    EXPECT_FALSE(state.paused);
    EXPECT_TRUE(state.autoManaged);
    EXPECT_DOUBLE_EQ(state.maxDownloadSpeed, -1.0);
    EXPECT_EQ(state.maxConnections, -1);
    EXPECT_FALSE(state.stopAtRatio);
    EXPECT_DOUBLE_EQ(state.stopRatio, 2.0);
    EXPECT_FALSE(state.trackers);
    EXPECT_FALSE(state.isFinished);
    EXPECT_FALSE(state.sequentialDownload);
    EXPECT_FALSE(state.prioritizeFirstLast);
    EXPECT_FALSE(state.moveCompleted);
    EXPECT_EQ(state.moveCompletedPath, box.savePath);
}

// Only a torrent that is both forced and running leaves automatic management. Pausing wins over
// forcing, as the third case shows, so a paused torrent is auto-managed whatever isForced says.
TEST(DelugeTargetState, ForcedStartLeavesTheQueueWhileRunning) {
    const std::vector<std::tuple<bool, bool, bool>> cases = {
        // paused, forced, auto_managed
        {false, false, true},
        {false, true, false},
        {true, true, true},
        {true, false, true},
    };
    for (const auto& [paused, forced, autoManaged] : cases) {
        Box box = FullBox();
        box.isPaused = paused;
        box.isForced = forced;
        // The two flags are printed as digits, so a failure ending in "01" means not paused but
        // forced.
        EXPECT_EQ(MakeTorrentState(box, kId, false).autoManaged, autoManaged) << paused << forced;
    }
}

TEST(DelugeTargetState, AMagnetHasItsLinkAndNoPriorities) {
    const DelugeTorrentState state = MakeTorrentState(MagnetBox(), kId, false);
    ASSERT_TRUE(state.magnet);
    EXPECT_EQ(*state.magnet, MagnetBox().magnetUri);
    EXPECT_TRUE(state.filePriorities.empty());
    ASSERT_TRUE(state.trackers);
    EXPECT_EQ(state.trackers->size(), 2u);
    // The same magnet without trackers. Compare the box with metadata and no trackers, where the
    // optional itself is unset; here it must be set and empty.
    Box bare = MagnetBox();
    bare.trackers.clear();
    const DelugeTorrentState none = MakeTorrentState(bare, kId, false);
    ASSERT_TRUE(none.trackers);  // a list, even empty: no metainfo could fill None
    EXPECT_TRUE(none.trackers->empty());
}

TEST(DelugeTargetState, RefusesWhatDelugeCannotLoad) {
    // These three helpers each spoil a single field of an otherwise good box, so a refusal can be
    // traced to that field alone.
    const auto withSavePath = [](const std::string& path) {
        Box box = FullBox();
        box.savePath = path;
        return box;
    };
    const auto withTracker = [](const std::string& url) {
        Box box = FullBox();
        box.trackers = {{url}};
        return box;
    };
    const auto withMagnet = [](const std::string& link) {
        Box box = MagnetBox();
        box.magnetUri = link;
        return box;
    };
    // The bytes cover different ways to break UTF-8. 0xff can occur nowhere in it, ED B3 BF would
    // encode the surrogate U+DCFF, C0 AF is an overlong form of "/", and E9 opens a three-byte
    // sequence that never continues. The percent-encoded magnet is valid text but lacks the
    // literal "xt=urn:btih:" that is looked for.
    const std::vector<std::pair<Box, std::string>> cases = {
        {withSavePath("/data/\xff"), "save path is not UTF-8"},
        {withSavePath("/data/\xed\xb3\xbf"), "save path is not UTF-8"},  // a surrogate
        {withTracker("http://\xc0\xaf/"), "tracker URL is not UTF-8"},
        {withMagnet(std::string("magnet:?xt=urn%3Abtih%3A") + kId), "has no \"xt=urn:btih:\""},
        {withMagnet(std::string("magnet:?xt=urn:btih:") + kId + "&dn=\xe9"), "magnet link is not"},
    };
    for (const auto& [box, reason] : cases) {
        try {
            // A TorrentError from either call counts as the refusal. If neither throws,
            // ADD_FAILURE records it and the loop goes on to the next case.
            CheckTorrentState(MakeTorrentState(box, kId, false), box);
            ADD_FAILURE() << reason << ": not refused";
        } catch (const TorrentError& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
            // The error must also name its torrent, not only the reason.
            EXPECT_EQ(error.Id(), kId);
        }
    }
    // The unspoiled boxes must pass, or a check that refused everything would satisfy the cases
    // above.
    EXPECT_NO_THROW(CheckTorrentState(MakeTorrentState(FullBox(), kId, true), FullBox()));
    EXPECT_NO_THROW(CheckTorrentState(MakeTorrentState(MagnetBox(), kId, false), MagnetBox()));
}

// Python loads every attribute with the type Deluge writes: floats for speeds and the ratio, ints,
// bools, str, lists of {'url', 'tier'} dicts, None for no magnet (or for the metainfo's trackers).
TEST(DelugeTargetState, PythonLoadsATorrentStateOfDelugesTypes) {
    DelugeTorrentState full = MakeTorrentState(FullBox(), kId, true);
    // Set by hand, since none of the arguments to MakeTorrentState gives a queue position here. A
    // value of 3 makes the attribute recognisable in the loaded object.
    full.queue = 3;
    Box noTrackers = FullBox();
    noTrackers.trackers.clear();
    Json::Value cases(Json::arrayValue);
    const std::string m = "'deluge.core.torrentmanager', 'TorrentState'";
    cases.append(PythonCase(
        "full", Pickled(full),
        "Obj(" + m + ", {'torrent_id': '" + kId +
            "', 'filename': '', 'trackers': ["
            "{'url': 'http://a/announce', 'tier': 0}, {'url': 'http://b/announce', 'tier': 0}, "
            "{'url': 'udp://c:80', 'tier': 1}], 'storage_mode': 'sparse', 'paused': True, "
            "'save_path': '/data/Загрузки', 'max_connections': 7, 'max_upload_slots': -1, "
            "'max_upload_speed': -1.0, 'max_download_speed': 58.59375, "
            "'prioritize_first_last': True, 'sequential_download': True, "
            "'file_priorities': [4, 1, 7, 0], 'queue': 3, 'auto_managed': True, "
            "'is_finished': True, 'stop_ratio': 0.75, 'stop_at_ratio': True, "
            "'remove_at_ratio': False, 'move_completed': True, 'move_completed_path': "
            "'/data/done', "
            "'magnet': None, 'owner': 'localclient', 'shared': False, 'super_seeding': False, "
            "'name': 'Ünï name'})"));
    // With "check" the text is a Python condition on the loaded object, got, instead of a value to
    // compare with. The type test is needed because 2 == 2.0 in Python, and 26 is the number of
    // attributes spelled out in the full case.
    cases.append(PythonCase("magnet", Pickled(MakeTorrentState(MagnetBox(), kId, false)),
                            "got.magnet == '" + MagnetBox().magnetUri +
                                "' and got.file_priorities == [] and got.trackers[1] == "
                                "{'url': 'http://b/announce', 'tier': 0} and "
                                "type(got.stop_ratio) is float and len(vars(got)) == 26",
                            "check"));
    cases.append(PythonCase("metainfo trackers", Pickled(MakeTorrentState(noTrackers, kId, false)),
                            "got.trackers is None and got.magnet is None", "check"));
    const Json::Value results = LoadInPython(cases);
    // Without this, a script that returned nothing would leave the loop below with no results to
    // look at, and the test would pass.
    ASSERT_EQ(results.size(), cases.size()) << "pickle_load.py failed";
    for (const Json::Value& result : results) {
        EXPECT_TRUE(result["equal"].asBool())
            << result["name"].asString() << ": " << result["loaded"].asString();
    }
}

// Keeps 20 of the 32 digest bytes, which gives 40 hex digits, as long as a SHA-1 hash.
std::string Sha256Prefix(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return BytesToHex(std::string(reinterpret_cast<const char*>(digest), 20));
}

TEST(DelugeTargetState, TheIdIsLibtorrentsTheTruncatedV2HashOfAHybrid) {
    const std::string v1Info =
        "d6:lengthi5e4:name1:a12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "e";
    // Bencode written by hand: each number before a colon must equal the length of the string
    // after it, and the keys must stay sorted. The three closing "e" after the root end the file's
    // entry, the "a" node and the file tree.
    const std::string hybridInfo =
        "d9:file treed1:ad0:d6:lengthi5e11:pieces root32:" + std::string(32, 'r') +
        "eee6:lengthi5e12:meta versioni2e4:name1:a12:piece lengthi16384e6:pieces20:" +
        std::string(20, 'p') + "e";
    Box v1;
    v1.infoHash = Sha1Hex(v1Info);
    v1.metainfo = "d4:info" + v1Info + "e";
    EXPECT_EQ(DelugeTorrentId(v1), v1.infoHash);

    Box hybrid;
    hybrid.infoHash = Sha1Hex(hybridInfo);
    // Another key comes before "info", so the id is right only if the info dictionary's own bytes
    // are found and hashed, without the announce entry around them.
    hybrid.metainfo = "d8:announce3:x:y4:info" + hybridInfo + "e";
    EXPECT_EQ(DelugeTorrentId(hybrid), Sha256Prefix(hybridInfo));
    EXPECT_NE(DelugeTorrentId(hybrid), hybrid.infoHash);

    Box given = hybrid;  // a source that records the v2 info-hash
    // The first 40 digits differ from the hash of the metainfo, so the result shows that a
    // recorded v2 hash is preferred to a computed one. The "f" tail shows where it is cut.
    given.infoHashV2 = std::string(40, 'e') + std::string(24, 'f');
    EXPECT_EQ(DelugeTorrentId(given), std::string(40, 'e'));

    EXPECT_EQ(DelugeTorrentId(MagnetBox()), kId);
    Box damaged = v1;
    // The data ends right after the key, so no info dictionary can be read. The id then falls back
    // to the box's own info-hash instead of failing.
    damaged.metainfo = "d4:info";
    EXPECT_EQ(DelugeTorrentId(damaged), v1.infoHash);
}

}  // namespace
