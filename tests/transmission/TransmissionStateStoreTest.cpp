/*
 * Exercises the Transmission state store as a whole: which directories it accepts, and how an
 * import spreads torrents over worker threads. Fake iterators supply the boxes and count calls,
 * fail at chosen positions or note the thread that frees them. A fake stream provider records
 * opens and closes, so most import tests can check order and leftovers without real output files.
 * The re-run test instead uses a real transaction and compares the directory after the commit. In
 * the fake-provider tests, shared counters and thread ids are read after the import has returned
 * or the store is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/MigrationTransaction.h"
#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"
#include "support/TestReport.h"
#include "transmission/TransmissionStateStore.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

namespace fs = boost::filesystem;

// Gives the exception's message for comparison. The fixed text for a call that did not throw makes
// such a failure readable, where an empty string could be mistaken for an empty message.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(TransmissionStateStoreTest, ServesTransmission) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    TransmissionStateStore store;
    FakeFileStreamProvider provider;
    EXPECT_EQ(store.Name(), "Transmission");
    Box box;
    // An empty but valid configuration is no error: the first Next reports the end.
    EXPECT_FALSE(store.ExportBoxes(dir.path(), provider, TestReport())->Next(box));
    EXPECT_EQ(
        ErrorOf([&] { store.ExportBoxes(dir.path() / "missing", provider, TestReport()); }),
        "Bad Transmission configuration directory: \"" + (dir.path() / "missing").string() + "\"");
    EXPECT_TRUE(provider.Events().empty());
}

TEST(TransmissionStateStoreTest, ValidDirectoryHasBothSubdirectories) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool valid;
    };
    // Each name has to exist and be a directory, so a plain file called "resume" is as bad as
    // none. Links that lead to directories are accepted.
    const std::vector<Case> cases = {
        {"both directories", MakeTransmissionDir, true},
        {"resume is a file",
         [](const fs::path& d) {
             fs::create_directories(d / "torrents");
             WriteFile(d / "resume", "");
         },
         false},
        {"torrents is a file",
         [](const fs::path& d) {
             fs::create_directories(d / "resume");
             WriteFile(d / "torrents", "");
         },
         false},
        {"torrents missing", [](const fs::path& d) { fs::create_directories(d / "resume"); },
         false},
        {"resume missing", [](const fs::path& d) { fs::create_directories(d / "torrents"); },
         false},
        {"empty directory", [](const fs::path&) {}, false},
        {"directories through links",
         [](const fs::path& d) {
             MakeTransmissionDir(d / "real");
             fs::create_directory_symlink(d / "real" / "torrents", d / "torrents");
             fs::create_directory_symlink(d / "real" / "resume", d / "resume");
         },
         true},
    };
    for (const Case& c : cases) {
        // A new directory per case, since leftovers of one case could make the next one valid.
        TempDir dir;
        c.make(dir.path());
        EXPECT_EQ(TransmissionStateStore().IsValidConfigDir(dir.path()), c.valid) << c.what;
    }
    TempDir dir;
    EXPECT_FALSE(TransmissionStateStore().IsValidConfigDir(dir.path() / "does not exist"));
    // An empty path must give false too, not throw or fall back to the current directory.
    EXPECT_FALSE(TransmissionStateStore().IsValidConfigDir(""));
}

TEST(TransmissionStateStoreTest, ImportIntoABadDirectoryReadsAndWritesNothing) {
    TempDir dir;
    // Half a configuration: torrents/ is there, but neither resume/ nor settings.json.
    fs::create_directories(dir.path() / "torrents");
    std::atomic<int> calls{0};
    FakeFileStreamProvider provider;
    const std::string error = ErrorOf([&] {
        TransmissionStateStore().ImportBoxes(
            dir.path(),
            std::make_unique<FakeBoxIterator>(
                std::vector<Box>{MakeTorrentBox("t", "0123456789abcdef")}, std::set<std::size_t>{},
                &calls),
            provider, TestReport());
    });
    EXPECT_EQ(error, "Bad Transmission configuration directory: \"" + dir.path().string() +
                         "\": has no torrents/ and resume/, nor settings.json");
    // The directory is checked before the source is asked for its first box, so a refused import
    // consumes nothing from it.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(provider.Events().empty());
}

TEST(TransmissionStateStoreTest, NoTorrentsEndsEveryWorkerAtOnce) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    std::atomic<int> calls{0};
    FakeFileStreamProvider provider;
    TransmissionStateStore().ImportBoxes(
        dir.path(),
        std::make_unique<FakeBoxIterator>(std::vector<Box>{}, std::set<std::size_t>{}, &calls),
        provider, TestReport());
    // Each worker asks once, is told there is nothing and stops. A worker that asked again, or one
    // that never started, would change the count. The expected number is computed because it
    // depends on the machine.
    EXPECT_EQ(calls.load(), static_cast<int>(WorkerCount(UsableHardwareThreads())));
    EXPECT_TRUE(provider.Events().empty());
}

// Remembers the thread that destroys it.
class ReleaseRecorder : public FakeBoxIterator {
public:
    // Keeps a plain pointer that the destructor writes through, so the variable behind it has to
    // outlive this object, wherever and whenever it is freed.
    ReleaseRecorder(std::vector<Box> boxes, std::thread::id* releasedOn)
        : FakeBoxIterator(std::move(boxes)), releasedOn(releasedOn) {}
    ~ReleaseRecorder() override { *releasedOn = std::this_thread::get_id(); }

private:
    std::thread::id* releasedOn;
};

// The drained source is freed off the caller's thread (beside the commit), and freed for sure
// once the store is gone.
TEST(TransmissionStateStoreTest, FreesTheDrainedSourceOnAThreadOfItsOwn) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    FakeFileStreamProvider provider;
    // Declared before the store's scope, so it is still alive when a late release writes to it.
    std::thread::id releasedOn;
    {
        TransmissionStateStore store;
        store.ImportBoxes(
            dir.path(),
            std::make_unique<ReleaseRecorder>(
                std::vector<Box>{MakeTorrentBox("t", "0123456789abcdef")}, &releasedOn),
            provider, TestReport());
        // A second import on the same store, with an empty source, so that a store which has
        // already handed off one source is covered as well. Both sources report into the same
        // variable.
        store.ImportBoxes(dir.path(),
                          std::make_unique<ReleaseRecorder>(std::vector<Box>{}, &releasedOn),
                          provider, TestReport());
    }
    // A default id would mean that no destructor ran. The read comes after the store's scope has
    // closed, which is the point by which the release must have finished.
    EXPECT_NE(releasedOn, std::thread::id());
    // The calling thread is still running, so its id cannot have been reused for another thread,
    // and the comparison holds.
    EXPECT_NE(releasedOn, std::this_thread::get_id());
}

// Many torrents over all workers, some of them broken: every good one is written whole, in the
// required order, and nothing of a broken one remains.
TEST(TransmissionStateStoreTest, ImportsGoodTorrentsAndWithdrawsBrokenOnes) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    const fs::path torrents = dir.path() / "torrents";
    const fs::path resume = dir.path() / "resume";
    std::vector<Box> boxes;
    std::set<std::string> goodStems;
    FakeFileStreamProvider provider;
    for (int i = 0; i < 60; ++i) {
        // Sixteen digits and 24 letters make a full 40-digit hash, and the number in front makes
        // each one unique.
        const std::string hash = std::to_string(1000000000000000 + i) + std::string(24, 'f');
        const std::string& stem = hash;
        boxes.push_back(MakeTorrentBox("torrent " + std::to_string(i), hash));
        // Of every ten torrents three are broken, each in its own way: an unsuitable block size at
        // 3, a resume file that cannot be opened at 6, and a source that fails at 9. Sixty
        // torrents thus give 18 failures and 42 good ones.
        if (i % 10 == 3) {
            boxes.back().blockSize = 8192;
        } else if (i % 10 == 6) {
            // The .torrent has already been written when this open fails, so it has to be
            // withdrawn again.
            provider.FailOpen((resume / (stem + ".resume")).string());
        } else if (i % 10 != 9) {
            goodStems.insert(stem);
        }
    }
    testing::internal::CaptureStdout();
    TransmissionStateStore().ImportBoxes(
        dir.path(),
        std::make_unique<FakeBoxIterator>(boxes, std::set<std::size_t>{9, 19, 29, 39, 49, 59}),
        provider, TestReport());
    std::istringstream output(testing::internal::GetCapturedStdout());

    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    // One line for each of the 18 broken torrents and nothing for the good ones.
    EXPECT_EQ(lines.size(), 18u);
    const std::string blockSizeFailure = "): Block size is not multiple of 16K";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                // An ends-with test. The length check comes first because the
                                // subtraction is unsigned and would wrap around for a shorter
                                // line.
                                return line.size() > blockSizeFailure.size() &&
                                       line.compare(line.size() - blockSizeFailure.size(),
                                                    blockSizeFailure.size(), blockSizeFailure) == 0;
                            }),
              6);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Skipped ", 0), 0u) << line;
    }

    std::set<std::string> expectedFiles;
    for (const std::string& stem : goodStems) {
        expectedFiles.insert((torrents / (stem + ".torrent")).string());
        expectedFiles.insert((resume / (stem + ".resume")).string());
    }
    std::set<std::string> files;
    for (const auto& file : provider.Files()) {
        files.insert(file.first);
    }
    // Comparing whole sets catches both a good torrent that was lost and a file left over from a
    // broken one.
    EXPECT_EQ(files, expectedFiles);

    // Per torrent: the .torrent opened and closed before its .resume is opened.
    const std::vector<std::string> events = provider.Events();
    // Workers run side by side, so events of different torrents may mix. The order is therefore
    // checked within the events of one torrent, picked out by its hash.
    for (const std::string& stem : goodStems) {
        std::vector<std::string> own;
        for (const std::string& event : events) {
            if (event.find(stem) != std::string::npos) {
                own.push_back(event);
            }
        }
        const std::string t = (torrents / (stem + ".torrent")).string();
        const std::string r = (resume / (stem + ".resume")).string();
        EXPECT_EQ(own,
                  (std::vector<std::string>{"open " + t, "close " + t, "open " + r, "close " + r}));
    }
}

// A second migration into a directory that Transmission has used: Transmission renamed the
// legacy files of the first run to "<hash40>" names, or kept them, and wrote a ".magnet". After
// the commit each torrent has exactly its new pair; what was there before is in the backups, or
// gone with noBackup.
TEST(TransmissionStateStoreTest, ReRunReplacesEveryCopyOfATorrent) {
    // The hashes differ within their first 16 digits, which is all that a legacy file name
    // carries.
    const std::string renamed = "a1" + std::string(38, '0');
    const std::string legacy = "b2" + std::string(38, '0');
    const std::string other = "c3" + std::string(38, '0');
    // The legacy files are called "name", while the box for that hash is called "legacy", so they
    // have to be found by the hash digits and not by the name. The torrent "other" is not imported
    // and has to stay as it is.
    const std::map<std::string, std::string> before = {
        {"torrents/" + renamed + ".torrent", "old torrent"},
        {"resume/" + renamed + ".resume", "old resume"},
        {"torrents/" + renamed + ".magnet", "magnet:?xt=urn:btih:" + renamed},
        {"torrents/name." + legacy.substr(0, 16) + ".torrent", "old legacy torrent"},
        {"resume/name." + legacy.substr(0, 16) + ".resume", "old legacy resume"},
        {"torrents/other." + other.substr(0, 16) + ".torrent", "not migrated now"},
        {"settings.json", "{}"},
    };
    for (const bool noBackup : {false, true}) {
        TempDir dir;
        for (const auto& [name, content] : before) {
            WriteFile(dir.path() / name, content);
        }
        const Box boxes[] = {MakeTorrentBox("renamed", renamed), MakeTorrentBox("legacy", legacy)};
        {
            MigrationTransaction transaction(noBackup);
            TransmissionStateStore().ImportBoxes(
                dir.path(), std::make_unique<FakeBoxIterator>(std::vector<Box>(boxes, boxes + 2)),
                transaction, TestReport());
            // The expected state is that after the commit, so the snapshot must not be taken
            // earlier.
            transaction.Commit();
            std::map<std::string, std::string> expected = {
                {"torrents/other." + other.substr(0, 16) + ".torrent", "not migrated now"},
                {"settings.json", "{}"},
            };
            for (const Box& box : boxes) {
                expected["torrents/" + box.infoHash + ".torrent"] = box.metainfo;
                // The resume file has to hold exactly the bytes that BuildResumeRecord gives for
                // the box.
                expected["resume/" + box.infoHash + ".resume"] = BuildResumeRecord(box);
            }
            for (const auto& [name, content] : before) {
                // An old file needs a backup if it is gone or its content has changed. That holds
                // for five of the seven: the renamed pair, its magnet and the legacy pair. The
                // count test has to come first, since at throws for a name that is not in the map.
                if (!noBackup && (expected.count(name) == 0 || expected.at(name) != content)) {
                    expected[name + ".bak." + transaction.TimeStamp()] = content;
                }
            }
            // Compares every name and content, so a stray temporary file or an unexpected backup
            // fails the test as well.
            EXPECT_EQ(Snapshot(dir.path()), expected) << "noBackup " << noBackup;
        }
    }
}

}  // namespace
