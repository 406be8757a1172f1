// ExportBoxes on the configuration directories that the real daemons wrote (tests/data/
// transmission300 by transmission-daemon 3.00, transmission41 by 4.1; see
// scripts/make-transmission-fixtures), each torrent checked field by field against what the
// daemon reported over RPC before it stopped (expected.json). Each test works on a copy whose
// torrents keep their data in a directory of its own, with the payload as the daemon left it or
// without it.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/filesystem/operations.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/MigrationTransaction.h"
#include "model/BoxPriority.h"
#include "support/TempDir.h"
#include "support/TestReport.h"
#include "transmission/TransmissionStateStore.h"

namespace {

namespace fs = boost::filesystem;

// Root of the recorded sets; a test appends its parameter to get the directory with config,
// payload and expected.json.
const fs::path kData = TM_TEST_DATA;

// A missing or malformed file fails the test but does not end it, and the caller goes on with
// whatever was parsed. Callers that walk the result should assert its shape first.
Json::Value ReadJson(const fs::path& path) {
    std::ifstream stream(path.string());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors))
        << path << ": " << errors;
    return value;
}

// Collects six bits per digit and emits a byte as soon as eight are there. For "gA==" the digits
// are 32 and 0: after the second, buffer is 2048 with 12 bits, so 2048 >> 4 gives 0x80 and the
// last four bits are dropped.
std::string Base64Decoded(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t value = digits.find(c);
        if (value == std::string::npos) {
            continue;  // "=" padding
        }
        // Bits already emitted stay in buffer and eventually shift out at the top, which is well
        // defined for unsigned; the mask below picks out the eight that count.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Whether every block of piece is done.
bool PieceDone(const Box& box, std::uint64_t piece) {
    // Needs a piece length that is a multiple of the block size. With pieces of 32768 and blocks
    // of 16384 there are two blocks per piece, so piece 3 covers blocks 6 and 7.
    const std::uint64_t perPiece = box.pieceLength / box.blockSize;
    // The last piece may have fewer blocks than the others, hence the second bound.
    for (std::uint64_t b = piece * perPiece; b < (piece + 1) * perPiece && b < box.blocks.size();
         ++b) {
        if (!box.blocks[b].isDone) {
            return false;
        }
    }
    return true;
}

// Treats the files as one continuous run of bytes cut into blocks, so the last block may be short:
// of 40000 bytes in blocks of 16384, the third block counts 40000 - 32768 = 7232.
std::uint64_t DoneBytes(const Box& box) {
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : box.files) {
        total += file.length;
    }
    std::uint64_t done = 0;
    for (std::uint64_t b = 0; b < box.blocks.size(); ++b) {
        if (box.blocks[b].isDone) {
            // The subtraction is unsigned, so the box must not have more blocks than its total
            // length needs.
            done += std::min<std::uint64_t>(box.blockSize, total - b * box.blockSize);
        }
    }
    return done;
}

// limited and value are the names of the RPC fields, so one function serves both directions. The
// order of the tests matters: a torrent's own limit comes first, and only without one does
// honorsSessionLimits decide between no limit and the global one.
void ExpectSpeedLimit(const Box::Limit& limit, const Json::Value& reported, const char* limited,
                      const char* value) {
    SCOPED_TRACE(value);
    if (reported[limited].asBool()) {
        EXPECT_EQ(limit.mode, Box::LimitMode::Enabled);
        // The RPC counts in units of 1000 bytes, so a reported 50 must arrive in the box as 50000.
        EXPECT_EQ(limit.value, 1000.0 * reported[value].asDouble());  // RPC kB/s
    } else if (!reported["honorsSessionLimits"].asBool()) {
        EXPECT_EQ(limit.mode, Box::LimitMode::Disabled);
    } else {
        EXPECT_EQ(limit.mode, Box::LimitMode::UseGlobal);
    }
}

// Turns the flat RPC list into nested tiers: trackers with tiers 0, 0, 1 become {{a, b}, {c}}. The
// order within a tier is kept, and tier numbers must not be negative.
std::vector<std::vector<std::string>> Tiers(const Json::Value& trackers) {
    std::vector<std::vector<std::string>> tiers;
    for (const Json::Value& tracker : trackers) {
        const auto tier = static_cast<std::size_t>(tracker["tier"].asInt());
        // The maximum keeps a lower tier number from shrinking the vector and losing tiers already
        // filled.
        tiers.resize(std::max(tiers.size(), tier + 1));
        tiers[tier].push_back(tracker["announce"].asString());
    }
    return tiers;
}

// A copy of the fixture set whose torrents keep their data in payload: its "destination" and
// "download-dir" replaced in every resume file and settings.json. With withPayload the data is
// copied there as the daemon left it; without, payload is an empty directory (no torrent
// started yet, say).
class FixtureCopy {
public:
    FixtureCopy(const std::string& set, bool withPayload) {
        const fs::path from = kData / set;
        const std::string daemonDir = "/tmp/tm-fixtures/" + set + "-data";
        fs::create_directories(payload());
        for (fs::recursive_directory_iterator it(from / "config"), end; it != end; ++it) {
            if (fs::is_regular_file(it->path())) {
                std::string bytes = ReadFile(it->path());
                Replace(bytes, daemonDir, payload().string());
                WriteFile(config() / fs::relative(it->path(), from / "config"), bytes);
            }
        }
        for (fs::recursive_directory_iterator it(from / "payload"), end; withPayload && it != end;
             ++it) {
            if (fs::is_regular_file(it->path())) {
                WriteFile(payload() / fs::relative(it->path(), from / "payload"),
                          ReadFile(it->path()));
            }
        }
    }

    fs::path config() const { return dir.path() / "config"; }
    fs::path payload() const { return dir.path() / "data"; }

private:
    // The bencoded string (resume files) or the JSON text (settings.json) of from becomes to's.
    static void Replace(std::string& bytes, const std::string& from, const std::string& to) {
        const std::string encoded = std::to_string(from.size()) + ":" + from;
        for (const auto& [old, now] : {std::pair(encoded, std::to_string(to.size()) + ":" + to),
                                       std::pair("\"" + from + "\"", "\"" + to + "\"")}) {
            for (std::size_t at = bytes.find(old); at != std::string::npos;
                 at = bytes.find(old, at + now.size())) {
                bytes.replace(at, old.size(), now);
            }
        }
    }

    TempDir dir;
};

// What the daemon reported of each file; the data where pathOnDisk (or else the file's name)
// says: Transmission's ".part" name while the file is incomplete, and nothing mapped when the
// file is on disk under neither name.
void ExpectFiles(const Box& box, const Json::Value& torrent, const fs::path& payload,
                 bool withPayload) {
    const Json::Value& reported = torrent["reported"];
    ASSERT_EQ(box.files.size(), reported["files"].size());
    for (Json::ArrayIndex i = 0; i < reported["files"].size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const Box::FileInfo& file = box.files[i];
        const Json::Value& shown = reported["files"][i];
        const std::string original = torrent["payload"][i]["path"].asString();
        EXPECT_EQ(file.length, shown["length"].asUInt64());
        EXPECT_EQ(file.doNotDownload, !reported["wanted"][i].asBool());
        EXPECT_EQ(file.priority, ToBoxPriority(reported["priorities"][i].asInt(), -1, 1));
        const std::string name = shown["name"].asString();
        EXPECT_EQ(file.path, name == original ? "" : name);
        const std::uint64_t have = shown["bytesCompleted"].asUInt64();
        EXPECT_EQ(file.pathOnDisk, withPayload && have < file.length ? name + ".part" : "");
        if (withPayload && have > 0) {
            EXPECT_TRUE(fs::exists(payload / (file.pathOnDisk.empty() ? name : file.pathOnDisk)));
        }
    }
}

void ExpectTorrent(const Box& box, const Json::Value& torrent, const FixtureCopy& copy,
                   bool withPayload, bool queued) {
    const Json::Value& reported = torrent["reported"];
    SCOPED_TRACE(torrent["key"].asString());
    EXPECT_EQ(box.name, reported["name"].asString());
    EXPECT_EQ(box.savePath, copy.payload().string());
    EXPECT_EQ(box.addedTime, reported["addedDate"].asInt64());
    EXPECT_EQ(box.completedTime, reported["doneDate"].asInt64());
    EXPECT_GE(box.lastActivityTime.value_or(-1), reported["activityDate"].asInt64());
    EXPECT_EQ(box.downloadedBytes, reported["downloadedEver"].asUInt64());
    EXPECT_EQ(box.uploadedBytes, reported["uploadedEver"].asUInt64());
    EXPECT_EQ(box.corruptedBytes, reported["corruptEver"].asUInt64());
    EXPECT_EQ(box.isPaused, reported["status"].asInt() == 0);
    std::vector<std::string> labels;
    for (const Json::Value& label : reported["labels"]) {
        labels.push_back(label.asString());
    }
    EXPECT_EQ(box.labels, labels);
    EXPECT_EQ(box.maxConnections, reported["maxConnectedPeers"].asInt());
    // The resume file is written at exit, a few seconds after the RPC answer.
    EXPECT_GE(box.seedingSeconds.value_or(-1), reported["secondsSeeding"].asInt64());
    EXPECT_LE(box.seedingSeconds.value_or(0), reported["secondsSeeding"].asInt64() + 60);
    EXPECT_GE(box.downloadingSeconds.value_or(-1), reported["secondsDownloading"].asInt64());
    EXPECT_LE(box.downloadingSeconds.value_or(0), reported["secondsDownloading"].asInt64() + 60);
    EXPECT_EQ(box.activeSeconds, *box.seedingSeconds + *box.downloadingSeconds);
    if (reported.isMember("sequential_download")) {
        EXPECT_EQ(box.sequentialDownload, reported["sequential_download"].asBool());
    } else {
        EXPECT_FALSE(box.sequentialDownload.has_value());
    }
    EXPECT_EQ(static_cast<int>(box.ratioLimit.mode), reported["seedRatioMode"].asInt());
    if (box.ratioLimit.mode == Box::LimitMode::Enabled) {
        EXPECT_NEAR(box.ratioLimit.value, reported["seedRatioLimit"].asDouble(), 1e-6);
    }
    EXPECT_EQ(static_cast<int>(box.idleSeedingLimit.mode), reported["seedIdleMode"].asInt());
    EXPECT_EQ(box.idleSeedingLimit.value, reported["seedIdleLimit"].asDouble());
    ExpectSpeedLimit(box.downloadSpeedLimit, reported, "downloadLimited", "downloadLimit");
    ExpectSpeedLimit(box.uploadSpeedLimit, reported, "uploadLimited", "uploadLimit");
    EXPECT_EQ(box.trackers, Tiers(reported["trackers"]));
    EXPECT_FALSE(box.completionUnknown);
    EXPECT_EQ(box.blockSize, 16384u);
    // 4.x keeps its queue in queue.json; 3.00's is the order it happens to read the directory.
    if (queued) {
        EXPECT_EQ(box.queuePosition, reported["queuePosition"].asInt64());
    } else {
        EXPECT_FALSE(box.queuePosition.has_value());
    }

    if (reported["metadataPercentComplete"].asDouble() < 1) {
        EXPECT_TRUE(box.metainfo.empty());
        EXPECT_EQ(box.magnetUri.rfind("magnet:?xt=urn:btih:" + box.infoHash, 0), 0u)
            << box.magnetUri;
        EXPECT_TRUE(box.files.empty());
        EXPECT_TRUE(box.blocks.empty());
        return;
    }
    EXPECT_TRUE(box.magnetUri.empty());
    EXPECT_EQ(box.pieceLength, reported["pieceSize"].asUInt64());
    ExpectFiles(box, torrent, copy.payload(), withPayload);
    const std::string pieces = Base64Decoded(reported["pieces"].asString());
    const auto count = reported["pieceCount"].asUInt64();
    for (std::uint64_t p = 0; p < count; ++p) {
        const bool have = ((static_cast<unsigned char>(pieces[p / 8]) >> (7 - p % 8)) & 1) != 0;
        EXPECT_EQ(PieceDone(box, p), have) << "piece " << p;
    }
    EXPECT_EQ(DoneBytes(box),
              reported["haveValid"].asUInt64() + reported["haveUnchecked"].asUInt64());
}

// The parameter is the name of a recorded set under kData.
class TransmissionFixturesTest : public ::testing::TestWithParam<const char*> {};

// With the payload as the daemon left it, and with none at all: the same torrents, only the
// ".part" mappings follow the disk.
TEST_P(TransmissionFixturesTest, EveryTorrentAsTheDaemonReportedIt) {
    const fs::path set = kData / GetParam();
    const Json::Value expected = ReadJson(set / "expected.json");
    ASSERT_TRUE(expected["torrents"].isObject());
    for (const bool withPayload : {true, false}) {
        SCOPED_TRACE(withPayload ? "payload present" : "no payload");
        const FixtureCopy copy(GetParam(), withPayload);
        MigrationTransaction transaction(false);
        auto boxes = TransmissionStateStore().ExportBoxes(copy.config(), transaction, TestReport());
        std::map<std::string, Box> byHash;
        Box box;
        while (boxes->Next(box)) {
            EXPECT_TRUE(byHash.emplace(box.infoHash, box).second) << box.infoHash;
        }
        EXPECT_EQ(byHash.size(), expected["torrents"].size());
        for (const std::string& hash : expected["torrents"].getMemberNames()) {
            ASSERT_EQ(byHash.count(hash), 1u) << hash;
            ExpectTorrent(byHash[hash], expected["torrents"][hash], copy, withPayload,
                          fs::exists(set / "config" / "queue.json"));
        }
    }
}

// Next on several threads at once: every torrent once, none lost.
TEST_P(TransmissionFixturesTest, WorkersShareTheIterator) {
    const fs::path set = kData / GetParam();
    MigrationTransaction transaction(false);
    auto boxes = TransmissionStateStore().ExportBoxes(set / "config", transaction, TestReport());
    ASSERT_TRUE(boxes->IsThreadSafe());
    std::mutex mutex;
    std::multiset<std::string> hashes;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            Box box;
            while (boxes->Next(box)) {
                std::lock_guard<std::mutex> lock(mutex);
                hashes.insert(box.infoHash);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const Json::Value expected = ReadJson(set / "expected.json");
    const std::vector<std::string> names = expected["torrents"].getMemberNames();
    EXPECT_EQ(hashes, std::multiset<std::string>(names.begin(), names.end()));
}

// A further daemon joins both tests by its directory name here, given a directory with config,
// payload and expected.json.
INSTANTIATE_TEST_SUITE_P(Daemons, TransmissionFixturesTest,
                         ::testing::Values("transmission300", "transmission41"));

}  // namespace
