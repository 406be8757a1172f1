// QBittorrentSourceRecords on the profiles the real qbittorrent-nox 4.5.2 and 5.1.0 wrote (files
// and SQLite): every torrent's qBittorrent facts against what the API showed (expected.json), the
// identity checks on damaged copies, and the profile unchanged byte for byte after reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "io/MigrationTransaction.h"
#include "qbittorrent/QBittorrentSourceRecords.h"
#include "support/QBittorrentFixture.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// The API names the stopped states differently by version; both sets are listed so that one check
// serves all profiles.
const std::set<std::string> kStoppedStates = {"pausedDL", "pausedUP", "stoppedDL", "stoppedUP"};

// Splits the API's tag text at ", ". For "hd, tv" the first end is 2, the next start 4, and the
// last tag runs to the end at 6; start then becomes 8 and ends the loop. An empty text gives no
// tags, not one empty tag.
std::vector<std::string> ApiTags(const std::string& tags) {
    std::vector<std::string> result;
    for (std::size_t start = 0; start < tags.size();) {
        std::size_t end = tags.find(", ", start);
        end = end == std::string::npos ? tags.size() : end;
        result.push_back(tags.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// Reads every record, keyed by id. A record that cannot be read lets its exception through, so
// this suits undamaged profiles. If an id came twice, the first record would stay and the map
// would be smaller than Count(), which the callers' size checks show.
std::map<std::string, QBittorrentRecord> ReadAll(const QBittorrentSourceRecords& records) {
    std::map<std::string, QBittorrentRecord> all;
    for (std::size_t i = 0; i < records.Count(); ++i) {
        QBittorrentRecord record = records.Read(i);
        // emplace() takes both arguments by reference and builds the key before the value, so the
        // id is copied before the record is moved from.
        all.emplace(record.id, std::move(record));
    }
    return all;
}

// Gives each test its own copy of a recorded profile together with the API answers recorded for
// it, so nothing a test does reaches the fixture.
class QBittorrentFixtureRecords : public testing::TestWithParam<QBittorrentFixture> {
protected:
    void SetUp() override {
        GetParam().CopyProfile(dir.path() / "profile");
        profile = *FindProfile(dir.path() / "profile");
        expected = GetParam().Expected();
    }

    // Declared first and so destroyed last: the folder outlives the members that work on it.
    TempDir dir;
    QBittorrentProfile profile;
    Json::Value expected;
    MigrationTransaction reads{false, true};
};

// Database() is null for a profile kept in files, so it shows which storage was chosen.
TEST_P(QBittorrentFixtureRecords, TakesTheStorageQBittorrentLoads) {
    const QBittorrentSourceRecords records(profile, reads);
    ASSERT_EQ(records.Database() != nullptr, GetParam().sqlite);
    if (records.Database() != nullptr) {
        EXPECT_EQ(records.Database()->SchemaVersion(), GetParam().is5 ? 8 : 3);
    }
    EXPECT_EQ(records.Count(), expected["torrents"].size());
}

TEST_P(QBittorrentFixtureRecords, EveryTorrentAsTheApiShowedIt) {
    // The braces build a temporary QBittorrentSourceRecords that ends with this statement; the
    // records it returned are used after that.
    const std::map<std::string, QBittorrentRecord> all = ReadAll({profile, reads});
    ASSERT_EQ(all.size(), 12u);
    std::map<std::int64_t, std::string> queued;  // stored position -> id, unfinished only
    for (const std::string& id : expected["torrents"].getMemberNames()) {
        SCOPED_TRACE(GetParam().name + " " + id);
        const Json::Value& torrent = expected["torrents"][id];
        const Json::Value& info = torrent["info"];
        // Checked before at(), so that a missing torrent is reported under its id and not as an
        // out_of_range exception.
        ASSERT_EQ(all.count(id), 1u);
        const QBittorrentRecord& record = all.at(id);
        const QBittorrentFacts& facts = record.facts;
        // The fixture's own word for the part a torrent plays, such as "named", "magnet" or
        // "hybrid"; it picks the exceptions below.
        const std::string key = torrent["key"].asString();

        EXPECT_EQ(facts.category, info["category"].asString());
        // Both lists are sorted because the order of tags may differ between the storage and the
        // API.
        std::vector<std::string> tags = facts.tags;
        std::vector<std::string> shown = ApiTags(info["tags"].asString());
        std::sort(tags.begin(), tags.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(tags, shown);
        // Only these two torrents have a name of their own stored; for the others the fact stays
        // empty, although the API may still show a name.
        if (key == "named" || key == "magnet") {
            EXPECT_EQ(facts.name, info["name"].asString());
        } else {
            EXPECT_EQ(facts.name, "");
        }
        // Under automatic management no save path is taken from the record, so the fact must be
        // unset and not merely equal to some path.
        if (info["auto_tmm"].asBool()) {
            EXPECT_FALSE(facts.savePath);
        } else {
            // The substitute cannot equal a real path, so an unset value fails the comparison and
            // is readable in the output.
            EXPECT_EQ(facts.savePath.value_or("(none)"), info["save_path"].asString());
        }
        const std::string downloadPath = info["download_path"].asString();
        if (downloadPath.empty() || (GetParam().sqlite && !GetParam().is5)) {
            EXPECT_FALSE(facts.downloadPath);  // 4.5's database keeps none
        } else {
            EXPECT_EQ(facts.downloadPath.value_or("(none)"), downloadPath);
        }
        EXPECT_EQ(facts.stopped, kStoppedStates.count(info["state"].asString()) == 1);
        EXPECT_EQ(facts.forced, info["force_start"].asBool());
        EXPECT_DOUBLE_EQ(facts.ratioLimit, info["ratio_limit"].asDouble());
        EXPECT_EQ(facts.seedingTimeLimit, info["seeding_time_limit"].asInt64());
        // For 4.5 no such value is compared with the API; the record has to give -2, the mark for
        // the global limit.
        EXPECT_EQ(facts.inactiveSeedingTimeLimit,
                  GetParam().is5 ? info["inactive_seeding_time_limit"].asInt64() : -2);
        EXPECT_EQ(facts.firstLastPiecePriority, info["f_l_piece_prio"].asBool());
        EXPECT_EQ(facts.seedStatus, info["progress"].asDouble() == 1);
        EXPECT_EQ(facts.contentLayout, key == "magnet" ? "Subfolder" : "Original");
        EXPECT_EQ(facts.stopCondition, key == "magnet" ? "MetadataReceived" : "None");
        // Torrents outside the queue have no positive priority in the API, and nothing is asked of
        // their stored position.
        if (info["priority"].asInt() > 0) {
            ASSERT_TRUE(facts.queuePosition);
            queued[*facts.queuePosition] = id;
        }

        EXPECT_EQ(record.metainfo.empty(), key == "magnet");
        if (!record.metainfo.empty()) {
            const Document metainfo = DecodeBencodeView(record.metainfo);
            // The hash is taken over the bytes of "info" exactly as stored, since encoding them
            // anew could change the hash.
            EXPECT_EQ(Sha1Hex(metainfo.Root().Find("info")->Raw()), info["infohash_v1"].asString());
        }
        EXPECT_EQ(torrent["v1"].asString(), info["infohash_v1"].asString());
        // The id equals the v1 hash except for the hybrid torrent, so the two cannot be used for
        // each other.
        EXPECT_EQ(id == torrent["v1"].asString(), key != "hybrid");
    }
    // The unfinished torrents' stored positions rank them as qBittorrent's API did.
    std::int64_t rank = 1;
    // The map yields the positions in ascending order, and only that order is compared. Stored
    // positions 0, 3, 5 and 9 would pass as ranks 1 to 4.
    for (const auto& entry : queued) {
        EXPECT_EQ(expected["torrents"][entry.second]["info"]["priority"].asInt64(), rank++);
    }
    // Shows that the loop above had something to compare, and that no two torrents shared a
    // position, since one would have overwritten the other.
    EXPECT_EQ(queued.size(), 4u);
}

TEST_P(QBittorrentFixtureRecords, LeavesTheProfileAsItWas) {
    // Covers the whole temporary folder, so a file added next to the database is noticed as well
    // as a changed one.
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    {
        const QBittorrentSourceRecords records(profile, reads);
        ReadAll(records);
        EXPECT_EQ(Snapshot(dir.path()), before);  // nothing beside the database while open
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Profiles, QBittorrentFixtureRecords,
                         testing::ValuesIn(QBittorrentFixtures()), [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in the name
                             // of a parameter, so "qbittorrent452-sqlite" becomes
                             // "qbittorrent452_sqlite".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Damaged copies of the 4.5.2 files profile: the damaged torrent alone is refused, with its id.
struct Damage {
    const char* name;
    // id is the torrent to damage; other is an intact one whose files can be copied over it.
    std::function<void(const fs::path& backup, const std::string& id, const std::string& other)>
        apply;
    const char* reason;  // a part of the message
};

class DamagedRecord : public testing::TestWithParam<Damage> {};

// Two torrents that occur in each profile used below, so the same ids serve for files and
// database, 4.5.2 and 5.1.0.
const char kSeed[] = "f6abee9c5f9e9bd53480787cbc71be801bf1d133";
const char kLimits[] = "b7eee9af02c765ed2b867c7807cd393494d82d8f";

// copy_file() fails by default if the target exists, and here it does.
void CopyOver(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST_P(DamagedRecord, SkipsThatTorrentAlone) {
    TempDir dir;
    const QBittorrentFixture fixture{"qbittorrent452", false, false};
    fixture.CopyProfile(dir.path() / "profile");
    const fs::path backup = dir.path() / "profile" / "qBittorrent" / "data" / "BT_backup";
    GetParam().apply(backup, kSeed, kLimits);
    MigrationTransaction reads(false, true);
    const QBittorrentSourceRecords records(*FindProfile(dir.path() / "profile"), reads);
    // The damaged torrent is still counted: the fault shows when its record is read, not when the
    // profile is opened.
    ASSERT_EQ(records.Count(), 12u);
    std::size_t read = 0;
    for (std::size_t i = 0; i < records.Count(); ++i) {
        try {
            EXPECT_NE(records.Read(i).id, kSeed);
            // Counted after Read() has returned, so a refused record adds nothing and the total
            // must be 12 - 1 = 11.
            ++read;
        } catch (const TorrentError& error) {
            EXPECT_EQ(error.Id(), kSeed);
            EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(read, 11u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedRecord,
    testing::Values(
        Damage{"NotBencoding",
               [](const fs::path& backup, const std::string& id, const std::string&) {
                   // The 8 takes "file-for" as the key, and the "m" that follows cannot begin a
                   // value.
                   WriteFile(backup / (id + ".fastresume"), "d8:file-format");
               },
               ".fastresume: "},
        Damage{"NotADictionary",
               [](const fs::path& backup, const std::string& id, const std::string&) {
                   // Well-formed bencoding, a list holding the integer 1, so only the check of the
                   // outermost type can refuse it.
                   WriteFile(backup / (id + ".fastresume"), "li1ee");
               },
               "not a dictionary"},
        Damage{"ResumeOfAnother",
               [](const fs::path& backup, const std::string& id, const std::string& other) {
                   // The copied file is valid in itself; only its info-hash disagrees with the id
                   // in the file name.
                   CopyOver(backup / (other + ".fastresume"), backup / (id + ".fastresume"));
               },
               "is not the torrent's id"},
        Damage{"MetainfoOfAnother",
               [](const fs::path& backup, const std::string& id, const std::string& other) {
                   // Again a valid file in the wrong place, found only by hashing its "info" and
                   // comparing the result with the id.
                   CopyOver(backup / (other + ".torrent"), backup / (id + ".torrent"));
               },
               "hashes to "},
        Damage{"MetainfoNotBencoding",
               [](const fs::path& backup, const std::string& id, const std::string&) {
                   // The data ends after the key, before any value.
                   WriteFile(backup / (id + ".torrent"), "d4:info");
               },
               "the metainfo of "},
        Damage{"TagsNotAList",
               [](const fs::path& backup, const std::string& id, const std::string&) {
                   std::string resume = ReadFile(backup / (id + ".fastresume"));
                   // The key and a list with the single tag "hd". Exchanging the list for the
                   // integer 1 keeps the dictionary around it well-formed, because bencoded
                   // dictionaries store no total length, so the fault is the type of this one
                   // value.
                   const std::string tags = "8:qBt-tagsl2:hde";
                   resume.replace(resume.find(tags), tags.size(), "8:qBt-tagsi1e");
                   WriteFile(backup / (id + ".fastresume"), resume);
               },
               "qBt-tags"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line that is no id takes up no rank: the second real id gets position 1, not 2. The torrents
// missing from the queue file have no position at all.
TEST(QBittorrentQueueFile, RanksTheListedTorrentsOnly) {
    TempDir dir;
    const QBittorrentFixture fixture{"qbittorrent510", false, true};
    fixture.CopyProfile(dir.path() / "profile");
    const fs::path backup = dir.path() / "profile" / "qBittorrent" / "data" / "BT_backup";
    // Upper case, a line end of Windows and a line that is no id are taken as qBittorrent would.
    WriteFile(backup / "queue", std::string("B7EEE9AF02C765ED2B867C7807CD393494D82D8F\r\n") +
                                    "not an id\n" + kSeed + "\n");
    MigrationTransaction reads(false, true);
    std::map<std::string, std::int64_t> positions;
    for (const auto& entry : ReadAll({*FindProfile(dir.path() / "profile"), reads})) {
        if (entry.second.facts.queuePosition) {
            positions[entry.first] = *entry.second.facts.queuePosition;
        }
    }
    EXPECT_EQ(positions, (std::map<std::string, std::int64_t>{{kLimits, 0}, {kSeed, 1}}));
}

// qBittorrent loads torrents.db whatever the storage setting says, and ignores BT_backup then.
TEST(QBittorrentStorage, TheDatabaseWinsOverFilesAndTheSetting) {
    TempDir dir;
    const QBittorrentFixture fixture{"qbittorrent452-sqlite", true, false};
    fixture.CopyProfile(dir.path() / "profile");
    const fs::path qbittorrent = dir.path() / "profile" / "qBittorrent";
    const fs::path files = QBittorrentFixture{"qbittorrent452"}.Dir() / "profile" / "qBittorrent";
    fs::create_directories(qbittorrent / "data" / "BT_backup");  // empty, so not in the fixture
    // Puts a readable resume file of a torrent that the database also holds into BT_backup, so
    // that reading the wrong storage would show.
    fs::copy_file(files / "data" / "BT_backup" / (std::string(kSeed) + ".fastresume"),
                  qbittorrent / "data" / "BT_backup" / (std::string(kSeed) + ".fastresume"));
    fs::copy_file(files / "config" / "qBittorrent.conf",
                  qbittorrent / "config" / "qBittorrent.conf",
                  fs::copy_options::overwrite_existing);  // Session\ResumeDataStorageType=Legacy
    MigrationTransaction reads(false, true);
    const QBittorrentSourceRecords records(*FindProfile(dir.path() / "profile"), reads);
    // Checked first because the lines below mean something only if the database was chosen.
    ASSERT_NE(records.Database(), nullptr);
    const std::map<std::string, QBittorrentRecord> all = ReadAll(records);
    EXPECT_EQ(all.size(), 12u);
    // Taken from the file, the record would be named after it; a name without ".fastresume" shows
    // that it came from the database.
    EXPECT_EQ(all.at(kSeed).resumeName.find(".fastresume"), std::string::npos);
}

}  // namespace
