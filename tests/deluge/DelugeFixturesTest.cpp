// ExportBoxes on configuration directories that Deluge wrote (tests/data/deluge2 and deluge2.2,
// by deluged 2.0.3 and 2.2.0) or that are laid out as Deluge 1.3 writes them (tests/data/deluge13,
// by scripts/make-deluge13-fixtures), checked field by field.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "codec/BencodeDecoder.h"
#include "common/TorrentError.h"
#include "deluge/DelugeStateStore.h"
#include "io/MigrationTransaction.h"
#include "support/TestReport.h"

namespace {

namespace fs = boost::filesystem;

const fs::path kData = TM_TEST_DATA;

// Binary mode keeps the bytes as stored, as they are compared with Box::metainfo byte for byte. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream stream(path.string(), std::ios_base::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// The metainfo's display name: "name.utf-8" where it has one, else "name".
std::string MetainfoName(std::string_view metainfo) {
    // The metainfo must have an info dictionary with at least one of the two names, since the
    // results of Find are dereferenced unchecked. The name is copied into a string before document
    // goes out of scope.
    const Document document = DecodeBencodeView(metainfo);
    const Value& info = *document.Root().Find("info");
    const Value* utf8 = info.Find("name.utf-8");
    return std::string((utf8 != nullptr ? utf8 : info.Find("name"))->AsBytes());
}

std::uint64_t PieceLength(std::string_view metainfo) {
    const Document document = DecodeBencodeView(metainfo);
    return static_cast<std::uint64_t>(document.Root().Find("info")->Find("piece length")->AsInt());
}

// A parse error is recorded as a test failure but does not stop the caller, which goes on with
// whatever was read.
Json::Value ReadJson(const fs::path& path) {
    std::ifstream stream(path.string());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors))
        << errors;
    return value;
}

// An empty path stands for a file that was not renamed; it is compared like the other fields, so a
// record that fills it in needlessly fails.
Box::FileInfo File(std::uint64_t length, std::uint64_t sizeOnDisk, bool doNotDownload,
                   std::int32_t priority, std::int64_t lastCheckedTime, std::string path = "") {
    Box::FileInfo file;
    file.length = length;
    file.sizeOnDisk = sizeOnDisk;
    file.doNotDownload = doNotDownload;
    file.priority = priority;
    file.lastCheckedTime = lastCheckedTime;
    file.path = std::move(path);
    return file;
}

void AppendBlocks(Box& box, std::size_t count, bool isDone, std::int64_t lastCheckedTime) {
    box.blocks.Append(Box::BlockInfo{isDone, lastCheckedTime}, count);
}

Box::Limit Limit(Box::LimitMode mode, double value) {
    Box::Limit limit;
    limit.mode = mode;
    limit.value = value;
    return limit;
}

// The value counts in UseGlobal mode too: a ratio kept in the state but switched off must still
// come through.
void ExpectLimit(const Box::Limit& actual, const Box::Limit& expected, const char* name) {
    EXPECT_EQ(actual.mode, expected.mode) << name;
    EXPECT_EQ(actual.value, expected.value) << name;
}

// Compares what the tests for Deluge 1.3 and 2 have in common; trackers, labels, times of activity
// and the like are left to ExpectSameSettings. The ASSERTs on sizes return from this function
// alone, so the calling test continues.
void ExpectSameBox(const Box& actual, const Box& expected) {
    SCOPED_TRACE(expected.infoHash);
    EXPECT_EQ(actual.infoHash, expected.infoHash);
    EXPECT_EQ(actual.metainfo, expected.metainfo);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.pieceLength, expected.pieceLength);
    EXPECT_EQ(actual.addedTime, expected.addedTime);
    EXPECT_EQ(actual.completedTime, expected.completedTime);
    EXPECT_EQ(actual.isPaused, expected.isPaused);
    EXPECT_EQ(actual.downloadedBytes, expected.downloadedBytes);
    EXPECT_EQ(actual.uploadedBytes, expected.uploadedBytes);
    EXPECT_EQ(actual.corruptedBytes, expected.corruptedBytes);
    EXPECT_EQ(actual.savePath, expected.savePath);
    EXPECT_EQ(actual.blockSize, expected.blockSize);
    EXPECT_EQ(actual.completionUnknown, expected.completionUnknown);
    ExpectLimit(actual.ratioLimit, expected.ratioLimit, "ratio");
    ExpectLimit(actual.downloadSpeedLimit, expected.downloadSpeedLimit, "download speed");
    ExpectLimit(actual.uploadSpeedLimit, expected.uploadSpeedLimit, "upload speed");
    // Has to stop here on a mismatch, because the loop below indexes actual by the expected count.
    ASSERT_EQ(actual.files.size(), expected.files.size());
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_EQ(actual.files[i].length, expected.files[i].length);
        EXPECT_EQ(actual.files[i].sizeOnDisk, expected.files[i].sizeOnDisk);
        EXPECT_EQ(actual.files[i].doNotDownload, expected.files[i].doNotDownload);
        EXPECT_EQ(actual.files[i].priority, expected.files[i].priority);
        EXPECT_EQ(actual.files[i].lastCheckedTime, expected.files[i].lastCheckedTime);
        EXPECT_EQ(actual.files[i].path, expected.files[i].path);
    }
    ASSERT_EQ(actual.blocks.size(), expected.blocks.size());
    // Goes block by block, not run by run, so two records split into different runs but with equal
    // blocks are the same.
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
        EXPECT_EQ(actual.blocks[i].isDone, expected.blocks[i].isDone) << "block " << i;
        EXPECT_EQ(actual.blocks[i].lastCheckedTime, expected.blocks[i].lastCheckedTime)
            << "block " << i;
    }
}

// A record with what every torrent of the fixtures shares, and the metainfo as stored.
Box Expected(const fs::path& stateDir, const std::string& id) {
    Box box;
    box.infoHash = id;
    // Read before the name and the piece length, which are both taken from these bytes.
    box.metainfo = ReadFile(stateDir / (id + ".torrent"));
    box.name = MetainfoName(box.metainfo);
    box.pieceLength = PieceLength(box.metainfo);
    box.blockSize = 16384;
    return box;
}

// The settings Deluge 2 keeps beyond what every client has, as Deluge reported them.
void ExpectSameSettings(const Box& actual, const Box& expected) {
    SCOPED_TRACE(expected.infoHash);
    EXPECT_EQ(actual.magnetUri, expected.magnetUri);
    EXPECT_EQ(actual.completedSavePath, expected.completedSavePath);
    EXPECT_EQ(actual.trackers, expected.trackers);
    EXPECT_EQ(actual.labels, expected.labels);
    EXPECT_EQ(actual.maxConnections, expected.maxConnections);
    EXPECT_EQ(actual.activeSeconds, expected.activeSeconds);
    EXPECT_EQ(actual.seedingSeconds, expected.seedingSeconds);
    EXPECT_EQ(actual.downloadingSeconds, expected.downloadingSeconds);
    EXPECT_EQ(actual.sequentialDownload, expected.sequentialDownload);
    EXPECT_EQ(actual.firstLastPiecesFirst, expected.firstLastPiecesFirst);
    EXPECT_EQ(actual.queuePosition, expected.queuePosition);
}

// Deluge's tracker list (dicts of url and tier) as tiers, ascending.
std::vector<std::vector<std::string>> Tiers(const Json::Value& trackers) {
    // The map sorts by tier number and keeps the listed order within a tier. The numbers
    // themselves are dropped, so tiers 0 and 5 would come out as the first and second lists.
    std::map<int, std::vector<std::string>> tiers;
    for (const Json::Value& tracker : trackers) {
        tiers[tracker["tier"].asInt()].push_back(tracker["url"].asString());
    }
    std::vector<std::vector<std::string>> result;
    for (const auto& tier : tiers) result.push_back(tier.second);
    return result;
}

// Builds the expected settings from a default Box and sets a field when Deluge reported something
// for it. A setting that is off, empty or negative must therefore leave the default in the record.
void ExpectReportedSettings(const Box& actual, const Json::Value& torrent,
                            const std::string& magnetUri) {
    const Json::Value& reported = torrent["reported"];
    Box expected;
    // Taken from actual because it merely labels failures here; ExpectSameBox is what checks the
    // hash.
    expected.infoHash = actual.infoHash;
    if (torrent["key"].asString() == "magnet") {
        expected.magnetUri = magnetUri;
    }
    // Deluge reports a path beside the switch, and the path counts only while the switch is on.
    if (reported["move_completed"].asBool()) {
        expected.completedSavePath = reported["move_completed_path"].asString();
    }
    expected.trackers = Tiers(reported["trackers"]);
    if (!reported["label"].asString().empty()) {
        expected.labels = {reported["label"].asString()};
    }
    if (reported["max_connections"].asInt() >= 0) {
        expected.maxConnections = reported["max_connections"].asInt();
    }
    expected.activeSeconds = reported["active_time"].asInt64();
    expected.seedingSeconds = reported["seeding_time"].asInt64();
    // Time active but not finished: 100 seconds active with 30 finished gives 70. The floor of 0
    // covers a finished time above the active time.
    expected.downloadingSeconds = std::max<std::int64_t>(
        0, reported["active_time"].asInt64() - reported["finished_time"].asInt64());
    expected.sequentialDownload = reported["sequential_download"].asBool();
    expected.firstLastPiecesFirst = reported["prioritize_first_last"].asBool();
    // A negative position means the torrent is not queued, so queuePosition keeps its default.
    if (reported["queue"].asInt() >= 0) {
        expected.queuePosition = reported["queue"].asInt64();
    }
    ExpectSameSettings(actual, expected);
}

class DelugeFixturesTest : public ::testing::Test {
protected:
    DelugeStateStore store;
    MigrationTransaction transaction{false};
};

// Walks one iterator through four torrents in a fixed order: alpha, one whose .torrent is missing,
// bundle and gamma. The same box is reused throughout, which shows what a failed or finished Next
// leaves in it.
TEST_F(DelugeFixturesTest, Deluge13) {
    const fs::path dir = kData / "deluge13" / "basic";
    const fs::path state = dir / "state";
    auto boxes = store.ExportBoxes(dir, transaction, TestReport());
    Box box;

    Box alpha = Expected(state, "db7c494bf346787ee72611de76db81afebf8d09f");
    alpha.addedTime = 1299990000;
    alpha.isPaused = true;
    alpha.downloadedBytes = 75000;
    alpha.uploadedBytes = 250000;
    // The two escapes are the UTF-8 bytes of a capital omega. The m after them is no hex digit and
    // so ends the second escape.
    alpha.savePath = "/srv/downloads/\xce\xa9mega";
    alpha.ratioLimit = Limit(Box::LimitMode::Enabled, 1.5);
    alpha.downloadSpeedLimit = Limit(Box::LimitMode::Enabled, 51200.0);
    alpha.uploadSpeedLimit = Limit(Box::LimitMode::UseGlobal, 0.0);
    alpha.files = {File(100000, 100000, false, 0, 1300000500)};
    // Pieces of two blocks flagged 1 1 0 1; the last piece holds 1696 bytes.
    AppendBlocks(alpha, 4, true, 1300000500);
    // With pieces of 32768 bytes, three full ones take 98304 of the 100000 bytes. That makes 2 + 2
    // + 2 + 1 = 7 blocks, of which the third piece's two are not done.
    AppendBlocks(alpha, 2, false, 1300000500);
    AppendBlocks(alpha, 1, true, 1300000500);
    ASSERT_TRUE(boxes->Next(box));
    ExpectSameBox(box, alpha);

    const std::string missing = "fe8e69aaad629423038bdf383aecc12cd6d2bce2";
    try {
        boxes->Next(box);
        // ADD_FAILURE, unlike FAIL, does not return, so the remaining torrents are still checked.
        ADD_FAILURE() << "no failure for the torrent without metainfo";
    } catch (const TorrentError& error) {
        EXPECT_EQ(error.Id(), missing);
        EXPECT_EQ(std::string(error.what()),
                  "Unable to open for reading: " + (state / (missing + ".torrent")).string() +
                      ": No such file or directory");
    }
    // Next threw, and box must still hold the previous torrent in full, with no half-filled
    // fields.
    ExpectSameBox(box, alpha);

    Box bundle = Expected(state, "69acf119bd007bdef3a8a4f80c609a4c1f5c5120");
    bundle.addedTime = 1300000000;
    bundle.downloadedBytes = 65536;
    bundle.uploadedBytes = 1024;
    bundle.savePath = "/srv/downloads";
    // The torrent has a ratio of 2.0 that is not in force, so the mode is UseGlobal while the
    // value stays.
    bundle.ratioLimit = Limit(Box::LimitMode::UseGlobal, 2.0);
    // The files add up to 116384 bytes. The last one is skipped, and its size on disk and time are
    // expected as 0. A path is given for the renamed file alone.
    bundle.files = {
        File(20000, 20000, false, 0, 1300000300),
        File(50000, 50000, false, 3, 1300000200, "bundle/b-renamed.dat"),
        File(30000, 30000, false, 13, 1300000100),
        File(16384, 0, true, 0, 0),
    };
    // Two pieces of four blocks: the first (a.txt and b.dat) done, the second not.
    AppendBlocks(bundle, 4, true, 1300000200);
    // The first piece covers a.txt and most of b.dat, and its four blocks all carry 1300000200,
    // the older of the two files' times, even the block lying wholly in a.txt. The second piece
    // reaches the last file, whose time is 0. It holds 50848 bytes, which still take four blocks.
    AppendBlocks(bundle, 4, false, 0);
    ASSERT_TRUE(boxes->Next(box));
    ExpectSameBox(box, bundle);

    Box gamma = Expected(state, "5b6f98bd3d5ae71365d096509fbb00c4a54b5ab9");
    gamma.savePath = "/tmp/tm-fixtures/deluge13-data";
    // Without that data no blocks are appended here, so the record must have none, rather than
    // blocks marked as not done.
    gamma.completionUnknown = true;  // no fast-resume data
    // A ratio limit of 0 is a real limit, unlike a speed of 0, which means no limit.
    gamma.ratioLimit = Limit(Box::LimitMode::Enabled, 0.0);
    gamma.downloadSpeedLimit = Limit(Box::LimitMode::Enabled, 102400.0);
    gamma.uploadSpeedLimit = Limit(Box::LimitMode::Enabled, 20992.0);  // 20.5 KiB/s
    gamma.files = {File(40000, 0, false, 3, 0)};
    ASSERT_TRUE(boxes->Next(box));
    ExpectSameBox(box, gamma);

    // Asked twice, since the end must be repeatable, and box must keep the last torrent.
    EXPECT_FALSE(boxes->Next(box));
    EXPECT_FALSE(boxes->Next(box));
    ExpectSameBox(box, gamma);
}

TEST_F(DelugeFixturesTest, Deluge13WithoutTorrents) {
    auto boxes = store.ExportBoxes(kData / "deluge13" / "empty", transaction, TestReport());
    Box box;
    // A marker that would be lost if Next wrote to box before returning false.
    box.infoHash = "untouched";
    EXPECT_FALSE(boxes->Next(box));
    EXPECT_EQ(box.infoHash, "untouched");
}

// KiB/s of 1024 bytes; 0 and -1 are no limit of the torrent's own.
Box::Limit ExpectedSpeed(const Json::Value& delugeSpeed) {
    const double speed = delugeSpeed.asDouble();
    if (speed > 0) {
        return Limit(Box::LimitMode::Enabled, std::round(speed * 1024));
    }
    return Limit(Box::LimitMode::UseGlobal, 0.0);
}

// The hash a torrent goes on under: of its info dictionary's bytes, also where Deluge named it by
// the hash of the sorted dictionary.
std::string InfoHashOf(const std::string& id, const Json::Value& manifest) {
    // A missing or null entry is not a string, so the torrent then keeps the id Deluge used.
    const Json::Value& raw = manifest["info_hash_of_raw_bytes"];
    return raw.isString() ? raw.asString() : id;
}

// What Deluge 2 reported of a torrent (the manifest written with the fixture) as a record.
Box ExpectedFromReport(const fs::path& stateDir, const std::string& id,
                       const Json::Value& manifest) {
    const Json::Value& reported = manifest["reported"];
    const bool magnet = manifest["key"].asString() == "magnet";
    // No .torrent is read for a magnet torrent: its metainfo and block size are expected at the
    // defaults of Box, and the fields below come from the report.
    Box box = magnet ? Box() : Expected(stateDir, id);
    // Replaces the id set by Expected. The .torrent file is found under Deluge's id, while the
    // record goes by this hash, and the two can differ.
    box.infoHash = InfoHashOf(id, manifest);
    box.name = reported["name"].asString();
    box.addedTime = reported["time_added"].asInt64();
    box.completedTime = reported["completed_time"].asInt64();
    box.isPaused = reported["paused"].asBool();
    // libtorrent counted no download: each payload was put in place or seeded.
    box.downloadedBytes = 0;
    box.uploadedBytes = reported["total_uploaded"].asUInt64();
    box.savePath = reported["save_path"].asString();
    box.ratioLimit = Limit(
        reported["stop_at_ratio"].asBool() ? Box::LimitMode::Enabled : Box::LimitMode::UseGlobal,
        reported["stop_ratio"].asDouble());
    box.downloadSpeedLimit = ExpectedSpeed(reported["max_download_speed"]);
    box.uploadSpeedLimit = ExpectedSpeed(reported["max_upload_speed"]);
    // Deluge 2: 0 skip, 1 low, 4 normal, 7 high; 2 (set through the RPC) between low and normal.
    const std::map<int, std::int32_t> priorities = {{1, -20}, {2, -13}, {4, 0}, {7, 20}};
    // The lists files, file_priorities and orig_files run in parallel, one entry per file. A
    // priority missing from the map above, such as 3, makes at() throw; 0 is handled before the
    // lookup.
    for (Json::ArrayIndex i = 0; i < reported["files"].size(); ++i) {
        const int priority = reported["file_priorities"][i].asInt();
        const std::string path = reported["files"][i]["path"].asString();
        const bool renamed = path != reported["orig_files"][i]["path"].asString();
        // libtorrent 2.0 records no file sizes or times.
        box.files.push_back(File(reported["files"][i]["size"].asUInt64(), 0, priority == 0,
                                 priority == 0 ? 0 : priorities.at(priority), 0,
                                 renamed ? path : ""));
    }
    const std::uint64_t pieceLength = reported["piece_length"].asUInt64();
    box.pieceLength = pieceLength;
    const std::uint64_t totalSize = reported["total_size"].asUInt64();
    for (Json::ArrayIndex k = 0; k < manifest["have_pieces"].size(); ++k) {
        // The last piece holds what remains. The subtraction is unsigned, so have_pieces must have
        // no more entries than the payload has pieces, or it would wrap to a huge number.
        const std::uint64_t bytes = std::min(pieceLength, totalSize - k * pieceLength);
        // Rounds up to whole blocks: 1696 bytes give (1696 + 16383) / 16384 = 1, and 16385 bytes
        // give 2.
        AppendBlocks(box, (bytes + 16383) / 16384, manifest["have_pieces"][k].asBool(), 0);
    }
    return box;
}

// Each Deluge 2 fixture set: deluge2 written by deluged 2.0.3, deluge2.2 by 2.2.0.
class Deluge2FixturesTest : public DelugeFixturesTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(Deluge2FixturesTest, EveryTorrentAsDelugeReportedIt) {
    const fs::path dir = kData / GetParam();
    const Json::Value manifest = ReadJson(dir / "expected.json")["torrents"];
    // Stops on a manifest that was not read, which would otherwise compare nothing with nothing. A
    // new fixture set needs ten torrents too.
    ASSERT_EQ(manifest.size(), 10u);
    const std::string magnetUri = ReadJson(dir / "expected.json")["magnet_uri"].asString();
    std::map<std::string, std::string> ids;  // by the hash each torrent goes on under
    for (const std::string& id : manifest.getMemberNames()) {
        // The manifest is keyed by Deluge's id but the records carry the other hash, so this leads
        // back from a record to its entry.
        ids[InfoHashOf(id, manifest[id])] = id;
    }
    auto boxes = store.ExportBoxes(dir, transaction, TestReport());
    std::set<std::string> seen;
    Box box;
    while (boxes->Next(box)) {
        // Checked before the lookup below, where operator[] would add an empty id for an unknown
        // hash.
        ASSERT_EQ(ids.count(box.infoHash), 1u) << box.infoHash;
        const std::string& id = ids[box.infoHash];
        // The order of the records is free, but a torrent delivered twice fails here, and one
        // never delivered fails in the size check after the loop.
        EXPECT_TRUE(seen.insert(id).second) << id;
        ExpectSameBox(box, ExpectedFromReport(dir / "state", id, manifest[id]));
        ExpectReportedSettings(box, manifest[id], magnetUri);
    }
    EXPECT_EQ(seen.size(), manifest.size());
}

// Deluge writes no torrents.fastresume when it has no torrent.
TEST_P(Deluge2FixturesTest, ConfigWithoutTorrents) {
    const fs::path dir = kData / (std::string(GetParam()) + "-empty");
    // Confirms that the fixture really lacks the file, as the test would otherwise not cover its
    // absence.
    ASSERT_FALSE(fs::exists(dir / "state" / "torrents.fastresume"));
    const std::unique_ptr<IForwardIterator<Box>> boxes =
        store.ExportBoxes(dir, transaction, TestReport());
    Box box;
    box.infoHash = "untouched";
    EXPECT_FALSE(boxes->Next(box));
    EXPECT_EQ(box.infoHash, "untouched");
}

// Each value names a directory below the test data and, with "-empty" added, a second one without
// torrents. A further version needs both, and an expected.json in the first.
INSTANTIATE_TEST_SUITE_P(Versions, Deluge2FixturesTest, ::testing::Values("deluge2", "deluge2.2"));

}  // namespace
