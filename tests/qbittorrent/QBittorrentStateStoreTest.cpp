/*
 * Checks how Boxes are written into a qBittorrent profile: which directories are accepted, which
 * files appear or change there, and which profiles are refused untouched. Most tests build a
 * profile in a temporary directory, run Import, which commits a real transaction, and compare the
 * files afterwards. Two use a fake stream provider instead, to see the order of the file
 * operations or that there were none. The last one runs the built program, so that its exit status
 * and error output are covered too.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/MigrationTransaction.h"
#include "qbittorrent/QBittorrentStateStore.h"
#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"
#include "support/TestReport.h"

namespace {

namespace fs = boost::filesystem;

// Info hashes of 40 hex digits that are easy to tell apart in file names and queue lines. kOther
// is never imported; it stands for a torrent already in the profile's queue.
const char kFirst[] = "1111111111111111111111111111111111111111";
const char kSecond[] = "2222222222222222222222222222222222222222";
const char kOther[] = "9999999999999999999999999999999999999999";

// Returns the message of the exception, or a marker that matches no expected message, so a call
// that wrongly succeeds fails the comparison with readable text. Exceptions not derived from
// std::exception pass through to GoogleTest.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Imports boxes into dir through a real transaction and commits.
void Import(const fs::path& dir, std::vector<Box> boxes) {
    MigrationTransaction transaction(false);
    QBittorrentStateStore().ImportBoxes(dir, std::make_unique<FakeBoxIterator>(std::move(boxes)),
                                        transaction, TestReport());
    // Reached only if ImportBoxes did not throw. A refused import leaves the transaction
    // uncommitted, and the refusal tests then check that the directory is unchanged.
    transaction.Commit();
}

// An unfinished torrent (its one block missing) with a label and a queue position.
Box Unfinished(const std::string& hash, const std::string& label, std::int64_t position) {
    // The name is "t" and the first digit of the hash, so kFirst gives "t1". The new profile test
    // rebuilds the same Box by that name to compare its metainfo.
    Box box = MakeTorrentBox("t" + hash.substr(0, 1), hash);
    box.labels = {label};
    box.queuePosition = position;
    return box;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a parse error is recorded
    // here and the caller goes on with whatever was parsed.
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
    return value;
}

TEST(QBittorrentStateStoreTest, RecognisesProfilesAndDataDirectories) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool valid;
    };
    // Two layouts count: a directory with qBittorrent/config or qBittorrent/data below it, and a
    // data directory with BT_backup directly in it. BT_backup has to be a directory, not just a
    // name that exists.
    const std::vector<Case> cases = {
        {"--profile directory with a configuration",
         [](const fs::path& d) { WriteFile(d / "qBittorrent/config/qBittorrent.conf", ""); }, true},
        {"--profile directory with BT_backup",
         [](const fs::path& d) { fs::create_directories(d / "qBittorrent/data/BT_backup"); }, true},
        {"data directory", [](const fs::path& d) { fs::create_directories(d / "BT_backup"); },
         true},
        {"BT_backup is a file", [](const fs::path& d) { WriteFile(d / "BT_backup", ""); }, false},
        {"empty directory", [](const fs::path&) {}, false},
        {"a Transmission directory", MakeTransmissionDir, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir.path());
        EXPECT_EQ(QBittorrentStateStore().IsValidConfigDir(dir.path()), c.valid) << c.what;
    }
    EXPECT_FALSE(QBittorrentStateStore().IsValidConfigDir(""));
}

TEST(QBittorrentStateStoreTest, DefaultProfileIsTheUsersDataDirectory) {
    TempDir home;
    // Points the lookup into the temporary directory for the length of the test, so a profile of
    // the user running it has no influence.
    const ScopedEnvironment data("XDG_DATA_HOME", (home.path() / "share").string());
    EXPECT_EQ(QBittorrentStateStore().FindConfigDir(), fs::path());  // qBittorrent never ran
    fs::create_directories(home.path() / "share/qBittorrent/BT_backup");
    EXPECT_EQ(QBittorrentStateStore().FindConfigDir(), home.path() / "share/qBittorrent");
}

// A data directory given alone keeps its configuration beside it in a "--profile" layout, and in
// the user's configuration directory otherwise, as qBittorrent does.
TEST(QBittorrentStateStoreTest, DataDirectoryFindsItsConfiguration) {
    TempDir temp;
    // Set before the import, which would otherwise write categories.json into the configuration
    // directory of the user running the test.
    const ScopedEnvironment config("XDG_CONFIG_HOME", (temp.path() / "xdg").string());
    fs::create_directories(temp.path() / "share/qBittorrent/BT_backup");
    Import(temp.path() / "share/qBittorrent", {Unfinished(kFirst, "linux", 0)});
    EXPECT_TRUE(fs::exists(temp.path() / "xdg/qBittorrent/categories.json"));

    // Here the data directory has a config directory beside it. Its SQLite setting makes the
    // import fail, and the path in the message shows which configuration was read.
    const fs::path profile = temp.path() / "profile/qBittorrent";
    fs::create_directories(profile / "data/BT_backup");
    WriteFile(profile / "config/qBittorrent.conf",
              "[BitTorrent]\nSession\\ResumeDataStorageType=SQLite\n");
    const std::string error =
        ErrorOf([&] { Import(profile / "data", {Unfinished(kFirst, "linux", 0)}); });
    EXPECT_NE(error.find((profile / "config/qBittorrent.conf").string()), std::string::npos)
        << error;
}

TEST(QBittorrentStateStoreTest, NewProfileIsMadeInAMissingOrEmptyDirectory) {
    for (const bool exists : {false, true}) {
        TempDir temp;
        const fs::path dir = temp.path() / "profile";
        if (exists) {
            fs::create_directories(dir);
        }
        Import(dir, {Unfinished(kFirst, "linux", 0)});
        const auto files = Snapshot(dir);
        // The four are the .torrent, the .fastresume, the queue and categories.json, all checked
        // below.
        EXPECT_EQ(files.size(), 4u) << exists;
        const std::string backup = "qBittorrent/data/BT_backup/";
        EXPECT_EQ(files.at(backup + kFirst + ".torrent"), MakeTorrentBox("t1", kFirst).metainfo);
        EXPECT_EQ(files.count(backup + kFirst + ".fastresume"), 1u);
        // The queue holds one info hash a line, with a line end after the last one too.
        EXPECT_EQ(files.at(backup + "queue"), std::string(kFirst) + "\n");
        EXPECT_EQ(ParseJson(files.at("qBittorrent/config/categories.json"))["linux"]["save_path"],
                  "");
    }
}

TEST(QBittorrentStateStoreTest, QueueAndCategoriesAreMergedWithThoseOfTheProfile) {
    TempDir dir;
    const fs::path backup = dir.path() / "qBittorrent/data/BT_backup";
    // kSecond is imported below as a finished torrent and has to leave the queue, while kOther is
    // not imported and has to keep its place.
    WriteFile(backup / "queue", std::string(kSecond) + "\n" + kOther + "\n");
    WriteFile(dir.path() / "qBittorrent/config/categories.json",
              "{\"movies\": {\"save_path\": \"/srv/movies\", \"download_path\": \"\"}}");
    Box finished = MakeTorrentBox("done", kSecond);  // leaves the queue
    // With its only block done the torrent counts as finished. The label "movies" already exists
    // in the profile, so its save path must survive.
    finished.blocks = {Box::BlockInfo{true, 0}};
    finished.labels = {"movies"};
    Import(dir.path(), {Unfinished(kFirst, "linux", 3), finished,
                        Unfinished("3333333333333333333333333333333333333333", "linux", 1)});
    // What stays of the old queue comes first, then the imported torrents by their position and
    // not by the order they were given: "3333..." has position 1 and goes before kFirst with
    // position 3.
    EXPECT_EQ(
        ReadFile(backup / "queue"),
        std::string(kOther) + "\n" + "3333333333333333333333333333333333333333\n" + kFirst + "\n");
    const Json::Value categories =
        ParseJson(ReadFile(dir.path() / "qBittorrent/config/categories.json"));
    EXPECT_EQ(categories["movies"]["save_path"], "/srv/movies");
    // The import has no use for this member itself; it is here to show that an existing category
    // is kept whole.
    EXPECT_TRUE(categories["movies"].isMember("download_path"));
    EXPECT_EQ(categories["linux"]["save_path"], "");
    EXPECT_EQ(categories.size(), 2u);
}

TEST(QBittorrentStateStoreTest, ProfileFilesAreLeftAsTheyAreWhenNothingChanges) {
    TempDir dir;
    const fs::path backup = dir.path() / "qBittorrent/data/BT_backup";
    WriteFile(backup / "queue", std::string(kOther) + "\n");
    Box finished = MakeTorrentBox("done", kSecond);
    // A finished torrent is not queued, and this one is given no label, so neither the queue nor
    // the categories have a reason to change.
    finished.blocks = {Box::BlockInfo{true, 0}};
    Import(dir.path(), {finished});
    const auto files = Snapshot(dir.path());
    EXPECT_EQ(files.size(), 3u);  // queue, .torrent, .fastresume: no backup, no categories
    EXPECT_EQ(files.at("qBittorrent/data/BT_backup/queue"), std::string(kOther) + "\n");
}

TEST(QBittorrentStateStoreTest, ProfilesQBittorrentWouldNotReadAreRefused) {
    const std::string conf = "qBittorrent/config/qBittorrent.conf";
    // The setting case puts another section first and mixes both kinds of line end, so the section
    // has to be tracked and a trailing carriage return must not become part of the value "SQLite".
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        const char* message;  // the start of it
    } cases[] = {
        {"a database",
         {{"qBittorrent/data/torrents.db", ""}},
         "qBittorrent loads its torrents from"},
        {"the SQLite setting",
         {{conf,
           "[Core]\nAutoDeleteAddedTorrentFile=Never\n\n[BitTorrent]\r\n"
           "Session\\Port=6881\r\nSession\\ResumeDataStorageType=SQLite\r\n"}},
         "qBittorrent keeps its torrents in an SQLite database"},
        {"a corrupt categories file",
         {{"qBittorrent/config/categories.json", "{\"a\": "}},
         "qBittorrent categories file is not a JSON object"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [path, content] : c.files) {
            WriteFile(dir.path() / path, content);
        }
        // Makes every case a recognised profile, so the refusal comes from the file under test and
        // not from the directory check.
        fs::create_directories(dir.path() / "qBittorrent/data/BT_backup");
        const auto before = Snapshot(dir.path());
        const std::string error =
            ErrorOf([&] { Import(dir.path(), {MakeTorrentBox("t", kFirst)}); });
        // rfind with position 0 can match only at the start, so this tests a prefix; the rest of
        // the message may hold a path that differs between runs.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
        // The program prints a refusal as one line, so the message itself must not contain a line
        // break.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
    }
}

TEST(QBittorrentStateStoreTest, LegacyStorageAndOtherSectionsAreNotRefused) {
    TempDir dir;
    // The same key stands under two sections. Only the one in [BitTorrent] counts, and there the
    // value is Legacy, which keeps torrents in BT_backup.
    WriteFile(dir.path() / "qBittorrent/config/qBittorrent.conf",
              "[Other]\nSession\\ResumeDataStorageType=SQLite\n[BitTorrent]\n"
              "Session\\ResumeDataStorageType=Legacy\n");
    Import(dir.path(), {MakeTorrentBox("t", kFirst)});
    EXPECT_TRUE(fs::exists(dir.path() / "qBittorrent/data/BT_backup" /
                           (kFirst + std::string(".fastresume"))));
}

TEST(QBittorrentStateStoreTest, OtherDirectoriesAreRefusedBeforeAnythingIsRead) {
    TempDir dir;
    // The file matters: an empty directory would be taken as a place for a new profile, but one
    // with foreign content is not.
    WriteFile(dir.path() / "notes.txt", "mine");
    FakeFileStreamProvider provider;
    const std::string error = ErrorOf([&] {
        QBittorrentStateStore().ImportBoxes(dir.path(),
                                            std::make_unique<FakeBoxIterator>(std::vector<Box>{}),
                                            provider, TestReport());
    });
    EXPECT_EQ(error, "Bad qBittorrent profile directory: \"" + dir.path().string() + "\"");
    EXPECT_TRUE(provider.Events().empty());
    // Export has to refuse the directory with the same message as import.
    EXPECT_EQ(
        ErrorOf([&] { QBittorrentStateStore().ExportBoxes(dir.path(), provider, TestReport()); }),
        error);
    // BT_backup alone turns the refused directory into a valid one, even with notes.txt still
    // there. The export then starts and ends at once, as the first Next returns false.
    fs::create_directories(dir.path() / "BT_backup");  // a data directory without torrents
    Box box;
    EXPECT_FALSE(
        QBittorrentStateStore().ExportBoxes(dir.path(), provider, TestReport())->Next(box));
}

TEST(QBittorrentStateStoreTest, MagnetReplacesAnOldTorrentFileAndBadTorrentsAreSkipped) {
    TempDir dir;
    const fs::path backup = dir.path() / "qBittorrent/data/BT_backup";
    // A .torrent left from before under the same hash. The magnet brings no metainfo to overwrite
    // it, so it has to be removed or it would be paired with the new .fastresume.
    WriteFile(backup / (kFirst + std::string(".torrent")), "old");
    Box magnet;
    magnet.infoHash = kFirst;
    magnet.name = "magnet";
    magnet.savePath = "/data";
    Box relative = MakeTorrentBox("relative", kSecond);
    // A relative save path gets this torrent skipped; the import has to go on with the others and
    // not throw.
    relative.savePath = "data";
    FakeFileStreamProvider provider;
    QBittorrentStateStore().ImportBoxes(
        dir.path(), std::make_unique<FakeBoxIterator>(std::vector<Box>{magnet, relative}), provider,
        TestReport());
    const std::string fastResume = (backup / (kFirst + std::string(".fastresume"))).string();
    // The order is part of the check: the directory is made first, the old .torrent goes only
    // after the new .fastresume is closed, and the queue is written last.
    const std::vector<std::string> expected = {
        "mkdir " + backup.string(),
        "open " + fastResume,
        "close " + fastResume,
        "remove " + (backup / (kFirst + std::string(".torrent"))).string(),
        "open " + (backup / "queue").string(),
        "close " + (backup / "queue").string()};
    EXPECT_EQ(provider.Events(), expected);  // nothing of the relative save path
    EXPECT_EQ(provider.Files().at((backup / "queue").string()), std::string(kFirst) + "\n");
}

// The program itself on real directories: a named client takes a directory that does not exist
// as a new profile, and a refusal is one line on standard error with the profile untouched.
TEST(QBittorrentStateStoreTest, ProgramMakesNewProfilesAndRefusesDatabases) {
    TempDir temp;
    MakeEmptyDelugeDir(temp.path() / "deluge");
    const fs::path profile = temp.path() / "new-profile";
    // The source has no torrents, yet the profile's directories are still expected. The target has
    // to be named here because a missing directory offers nothing to recognise.
    ProgramResult run =
        RunProgram(TM_BINARY, {"--source-dir", (temp.path() / "deluge").string(), "--target",
                               "qbittorrent", "--target-dir", profile.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Target: qBittorrent (\"" + profile.string() + "\")"), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_directory(profile / "qBittorrent/data/BT_backup"));
    // An empty file is enough, since its presence decides. BT_backup from the first run is still
    // there and does not prevent the refusal.
    WriteFile(profile / "qBittorrent/data/torrents.db", "");
    const auto before = Snapshot(profile);
    // No --target this time: the first run left a directory that can be recognised as a
    // qBittorrent profile.
    run = RunProgram(TM_BINARY, {"--source-dir", (temp.path() / "deluge").string(), "--target-dir",
                                 profile.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Error: target: qBittorrent loads its torrents from", 0), 0u)
        << run.err;
    // The first line break has to be the last character, so the output is one complete line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(Snapshot(profile), before);
}

}  // namespace
