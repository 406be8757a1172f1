// QBittorrentSource on the profiles the real qbittorrent-nox 4.5.2 and 5.1.0 wrote (files and
// SQLite; scripts/make-qbittorrent-fixtures): every Box checked field by field against what
// qBittorrent's API showed just before it shut down (expected.json).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/MigrationTransaction.h"
#include "model/BoxPriority.h"
#include "model/MagnetUri.h"
#include "qbittorrent/QBittorrentSource.h"
#include "store/Reporter.h"
#include "support/QBittorrentFixture.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

const std::set<std::string> kStoppedStates = {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"};
// The times on disk are those of the shutdown, which came a few seconds after the API showed
// them: a running torrent's time went on meanwhile.
const std::int64_t kTimeSlack = 10;
// Piece states in the fixture's "pieces" array. The value 0 is compared literally below and means
// that no done block is expected.
const int kPieceHave = 2;
const int kPieceDownloading = 1;

// Groups the tracker URLs by tier number. The map sorts the tiers and drops gaps in the numbering,
// so tiers 0 and 2 come out as entries 0 and 1; inside a tier the URLs keep the API's order,
// because the caller compares the vectors exactly.
std::vector<std::vector<std::string>> ApiTiers(const Json::Value& trackers) {
    std::map<int, std::vector<std::string>> tiers;
    for (const Json::Value& tracker : trackers) {
        if (tracker["tier"].asInt() >= 0) {  // not the DHT, PeX and LSD rows
            tiers[tracker["tier"].asInt()].push_back(tracker["url"].asString());
        }
    }
    std::vector<std::vector<std::string>> result;
    for (auto& tier : tiers) {
        result.push_back(tier.second);
    }
    return result;
}

// The category comes first and the tags follow in the API's order. Category "linux" with tags "a,
// b" gives {"linux", "a", "b"}; an empty category adds nothing.
std::vector<std::string> ApiLabels(const Json::Value& info) {
    std::vector<std::string> labels;
    if (!info["category"].asString().empty()) {
        labels.push_back(info["category"].asString());
    }
    const std::string tags = info["tags"].asString();
    // With "a, b" the first pass finds the separator at 1 and moves start to 3; the second finds
    // none, takes "b" and moves start to 6, past the end. An empty string never enters the loop.
    for (std::size_t start = 0; start < tags.size();) {
        std::size_t end = tags.find(", ", start);
        end = end == std::string::npos ? tags.size() : end;
        labels.push_back(tags.substr(start, end - start));
        start = end + 2;
    }
    return labels;
}

// A half-open range [begin, end) of offsets into the torrent's data, with its files laid end to
// end in list order.
struct PieceSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool touchesSkipped = false;
};

// The byte span of each piece and whether a skipped file has bytes in it.
std::vector<PieceSpan> Pieces(const Json::Value& torrent) {
    const std::uint64_t pieceLength = torrent["piece_length"].asUInt64();
    std::uint64_t total = 0;
    for (const Json::Value& file : torrent["files"]) {
        total += file["size"].asUInt64();
    }
    std::vector<PieceSpan> pieces(torrent["pieces"].size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].begin = i * pieceLength;
        // The last piece may be short: with a piece length of 16 and 40 bytes in total, piece 2
        // spans 32 to 40, not 32 to 48.
        pieces[i].end = std::min(total, (i + 1) * pieceLength);
    }
    std::uint64_t offset = 0;
    for (const Json::Value& file : torrent["files"]) {
        const std::uint64_t size = file["size"].asUInt64();
        // An empty file has no last byte, so offset + size - 1 would point before its start, or
        // wrap around at offset 0. For a skipped file of 20 bytes at offset 20 and a piece length
        // of 16, the loop marks pieces 1 and 2, including a piece 1 shared with the file before
        // it.
        if (file["priority"].asInt() == 0 && size > 0) {
            for (std::uint64_t p = offset / pieceLength; p <= (offset + size - 1) / pieceLength;
                 ++p) {
                pieces[p].touchesSkipped = true;
            }
        }
        offset += size;
    }
    return pieces;
}

// Sums the bytes of the done blocks in a piece. The piece has to begin on a block boundary, or
// bytes before it would be counted too. A Box with no blocks gives 0.
std::uint64_t DoneBytes(const Box& box, const PieceSpan& piece) {
    std::uint64_t done = 0;
    for (std::uint64_t b = piece.begin / box.blockSize;
         b * box.blockSize < piece.end && b < box.blocks.size(); ++b) {
        if (box.blocks[b].isDone) {
            // The last block is cut at the end of the piece: for a piece from 32 to 40 and blocks
            // of 16, block 2 counts 8 bytes.
            done += std::min<std::uint64_t>(box.blockSize, piece.end - b * box.blockSize);
        }
    }
    return done;
}

class QBittorrentFixtureSource : public testing::TestWithParam<QBittorrentFixture> {
protected:
    // Each test works on its own copy of the profile, so neither the fixture nor another test sees
    // what a run does to it.
    void SetUp() override {
        GetParam().CopyProfile(dir.path() / "profile");
        expected = GetParam().Expected();
    }

    // Reads the whole source into a map with the ids that expected.json uses as its keys. One Box
    // is passed to every Next call and copied into the map, so a field that Next leaves unset
    // would carry over from the torrent before.
    std::map<std::string, Box> ReadBoxes() {
        QBittorrentSource source(*FindProfile(dir.path() / "profile"), reads, reporter);
        std::map<std::string, Box> boxes;
        for (Box box; source.Next(box);) {
            // A torrent with a v2 hash is known by the first 40 hex digits of it, 20 bytes of the
            // SHA-256, even when it has a v1 hash as well.
            const std::string id =
                box.infoHashV2.empty() ? box.infoHash : box.infoHashV2.substr(0, 40);
            boxes.emplace(id, box);
        }
        return boxes;
    }

    TempDir dir;
    Json::Value expected;
    MigrationTransaction reads{false, true};
    // Members are built in the order of declaration, so both streams have to stand before the
    // reporter that takes them.
    std::ostringstream out;
    std::ostringstream err;
    Reporter reporter{out, err, false};
};

TEST_P(QBittorrentFixtureSource, EveryTorrentAsTheApiShowedIt) {
    const std::map<std::string, Box> boxes = ReadBoxes();
    // The loop below visits only the expected ids, so this count is what catches a surplus Box or
    // one dropped by emplace for a repeated id.
    ASSERT_EQ(boxes.size(), 12u);
    std::map<std::int64_t, std::int64_t> queue;  // Box position -> API priority
    for (const std::string& id : expected["torrents"].getMemberNames()) {
        SCOPED_TRACE(GetParam().name + " " + id);
        const Json::Value& torrent = expected["torrents"][id];
        const Json::Value& info = torrent["info"];
        const Json::Value& properties = torrent["properties"];
        const std::string key = torrent["key"].asString();
        ASSERT_EQ(boxes.count(id), 1u);
        const Box& box = boxes.at(id);

        EXPECT_EQ(box.infoHash, info["infohash_v1"].asString());
        // Only the hybrid fixture has a v2 hash; its v1 hash is still checked by the line above.
        EXPECT_EQ(box.infoHashV2.empty(), key != "hybrid");
        if (!box.infoHashV2.empty()) {
            EXPECT_EQ(box.infoHashV2, info["infohash_v2"].asString());
        }
        EXPECT_EQ(box.name, info["name"].asString());
        const bool unfinished = info["progress"].asDouble() < 1;
        const std::string downloadPath = info["download_path"].asString();
        // An unfinished torrent with a download path has its data there, and save_path is where it
        // goes on completion. In the other cases the data is in save_path and no second path is
        // expected.
        if (unfinished && !downloadPath.empty()) {
            EXPECT_EQ(box.savePath, downloadPath);
            EXPECT_EQ(box.completedSavePath, info["save_path"].asString());
        } else {
            EXPECT_EQ(box.savePath, info["save_path"].asString());
            EXPECT_EQ(box.completedSavePath, "");
        }
        EXPECT_EQ(box.isPaused, kStoppedStates.count(info["state"].asString()) == 1);
        EXPECT_EQ(box.isForced, info["force_start"].asBool());
        EXPECT_EQ(box.labels, ApiLabels(info));

        // The API gives -2 for the global limit and -1 for no limit. Zero is a limit of its own,
        // so it has to come out as Enabled with the value 0.
        const double ratio = info["ratio_limit"].asDouble();
        EXPECT_EQ(box.ratioLimit.mode, ratio == -2   ? Box::LimitMode::UseGlobal
                                       : ratio == -1 ? Box::LimitMode::Disabled
                                                     : Box::LimitMode::Enabled);
        if (ratio >= 0) {
            EXPECT_DOUBLE_EQ(box.ratioLimit.value, ratio);
        }
        // The field is read only for version 5 profiles; the others are expected to follow the
        // global setting.
        const std::int64_t idle =
            GetParam().is5 ? info["inactive_seeding_time_limit"].asInt64() : -2;
        EXPECT_EQ(box.idleSeedingLimit.mode, idle == -2   ? Box::LimitMode::UseGlobal
                                             : idle == -1 ? Box::LimitMode::Disabled
                                                          : Box::LimitMode::Enabled);
        EXPECT_EQ(box.idleSeedingLimit.value, idle >= 0 ? static_cast<double>(idle) : 0.0);
        // Speed limits have no Disabled case here: 0 or less in the API has to become UseGlobal
        // with the value 0.
        for (const auto& [limit, shown] :
             {std::make_pair(box.downloadSpeedLimit, info["dl_limit"].asInt64()),
              std::make_pair(box.uploadSpeedLimit, info["up_limit"].asInt64())}) {
            EXPECT_EQ(limit.mode, shown > 0 ? Box::LimitMode::Enabled : Box::LimitMode::UseGlobal);
            EXPECT_EQ(limit.value, shown > 0 ? static_cast<double>(shown) : 0.0);
        }
        EXPECT_EQ(box.maxConnections.value_or(-1), properties["nb_connections_limit"].asInt());
        EXPECT_EQ(box.sequentialDownload.value_or(false), info["seq_dl"].asBool());
        EXPECT_EQ(box.firstLastPiecesFirst.value_or(false), info["f_l_piece_prio"].asBool());

        EXPECT_EQ(box.addedTime, info["added_on"].asInt64());
        // A negative completion_on, as for a torrent that has not finished, is expected as 0.
        EXPECT_EQ(box.completedTime, std::max<std::int64_t>(0, info["completion_on"].asInt64()));
        EXPECT_EQ(box.uploadedBytes, info["uploaded"].asUInt64());
        EXPECT_EQ(box.downloadedBytes, info["downloaded"].asUInt64());
        // The fallback of -100 lies outside the slack of 10 for any time from 0 up, so a missing
        // value fails here instead of passing as a short time.
        EXPECT_NEAR(box.activeSeconds.value_or(-100), info["time_active"].asInt64(), kTimeSlack);
        EXPECT_NEAR(box.seedingSeconds.value_or(-100), info["seeding_time"].asInt64(), kTimeSlack);
        EXPECT_EQ(box.trackers, ApiTiers(torrent["trackers"]));

        if (key == "magnet") {
            EXPECT_TRUE(box.metainfo.empty());
            const MagnetUri magnet = ParseMagnetUri(box.magnetUri);
            EXPECT_EQ(magnet.infoHash, id);
            EXPECT_EQ(magnet.name, info["name"].asString());
            EXPECT_EQ(magnet.trackers.size(), 2u);
            EXPECT_TRUE(box.files.empty());
        } else {
            EXPECT_FALSE(box.metainfo.empty());
            EXPECT_TRUE(box.magnetUri.empty());
            EXPECT_FALSE(box.completionUnknown);
        }

        // The lengths have to agree before box.files is indexed below. For a magnet, whose Box has
        // no files, this also requires an empty file list from the API.
        ASSERT_EQ(box.files.size(), torrent["files"].size());
        for (Json::ArrayIndex i = 0; i < torrent["files"].size(); ++i) {
            const Json::Value& file = torrent["files"][i];
            const std::string original = torrent["payload"][i]["path"].asString();
            // An empty path in the Box means that the file keeps its name from the torrent; a
            // filled one is the name after a rename.
            const std::string path = box.files[i].path.empty() ? original : box.files[i].path;
            EXPECT_EQ(path, file["name"].asString());
            EXPECT_EQ(box.files[i].length, file["size"].asUInt64());
            const int priority = file["priority"].asInt();
            EXPECT_EQ(box.files[i].doNotDownload, priority == 0);
            // Priorities above 1 need only rank above normal; the exact level in the Box is left
            // open.
            if (priority == 1) {
                EXPECT_EQ(box.files[i].priority, kNormalPriority);
            } else if (priority > 1) {
                EXPECT_GT(box.files[i].priority, kNormalPriority);
            }
        }

        // Present pieces are present, unless a skipped file has bytes in them; partial pieces
        // keep their done blocks.
        const std::vector<PieceSpan> pieces = Pieces(torrent);
        std::uint64_t partial = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const int state = torrent["pieces"][static_cast<Json::ArrayIndex>(p)].asInt();
            const std::uint64_t done = DoneBytes(box, pieces[p]);
            if (pieces[p].touchesSkipped || state == 0) {
                EXPECT_EQ(done, 0u) << "piece " << p;
            } else if (state == kPieceHave) {
                EXPECT_EQ(done, pieces[p].end - pieces[p].begin) << "piece " << p;
            } else if (state == kPieceDownloading) {
                partial += done;
            }
        }
        // Counted from the API's states alone, so a piece touching a skipped file is included here
        // although the Box shows it as missing.
        std::uint64_t have = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (torrent["pieces"][static_cast<Json::ArrayIndex>(p)].asInt() == kPieceHave) {
                have += pieces[p].end - pieces[p].begin;
            }
        }
        // "completed" counts the done blocks of partial pieces too; those of a piece with a
        // skipped file's bytes are left out here.
        EXPECT_LE(have + partial, info["completed"].asUInt64());
        if (key == "partial") {
            EXPECT_GT(info["completed"].asUInt64(), have);  // the fixture has a partial piece
        }

        if (info["priority"].asInt() > 0) {
            // Has to stop the test when it fails, since the next line dereferences the position.
            ASSERT_TRUE(box.queuePosition);
            queue[*box.queuePosition] = info["priority"].asInt64();
        } else {
            EXPECT_FALSE(box.queuePosition);
        }
    }
    // The map is sorted by Box position, and only the order counts: positions 0, 4 and 7 pass if
    // their API priorities are 1, 2 and 3.
    std::int64_t rank = 1;
    for (const auto& entry : queue) {
        EXPECT_EQ(entry.second, rank++);
    }
}

TEST_P(QBittorrentFixtureSource, NotesThatQBittorrent45KeepsNoDownloadPathInItsDatabase) {
    // The Boxes are not needed, but reading them is what gives the reporter its notes, so it comes
    // before Summary.
    ReadBoxes();
    reporter.Summary(0, false);
    const bool noted = out.str().find("keeps no download path") != std::string::npos;
    EXPECT_EQ(noted, GetParam().sqlite && !GetParam().is5) << out.str();
}

TEST_P(QBittorrentFixtureSource, LeavesTheProfileAsItWas) {
    // Takes in the whole temporary directory, so a file left beside the profile would show as well
    // as a changed one.
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    ReadBoxes();
    EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Profiles, QBittorrentFixtureSource,
                         testing::ValuesIn(QBittorrentFixtures()), [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, and the fixture names contain hyphens.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
