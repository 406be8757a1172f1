// Many torrents written by many workers at once through one real migration transaction, some of
// them failing and withdrawn, as the Transmission store runs them. Built under
// ThreadSafeIterator, the transaction's lock and the workers' output, it is the test that the
// ThreadSanitizer build exists for.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "io/MigrationTransaction.h"
#include "store/ParallelImport.h"
#include "store/ThreadSafeIterator.h"
#include "support/FakeBoxIterator.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"
#include "support/TestReport.h"
#include "transmission/TransmissionTarget.h"

namespace {

namespace fs = boost::filesystem;

constexpr unsigned kWorkers = 32;
constexpr int kTorrents = 1000;

TEST(ConcurrentImportTest, ManyWorkersShareOneIteratorAndOneTransaction) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    std::vector<Box> boxes;
    std::set<std::size_t> unreadable;
    std::set<std::string> good;
    std::set<std::string> legacyOfGood;
    for (int i = 0; i < kTorrents; ++i) {
        const std::string name = "torrent " + std::to_string(i);
        const std::string hash = std::to_string(1000000000000000 + i) + std::string(24, 'c');
        boxes.push_back(MakeTorrentBox(name, hash));
        bool isGood = false;
        if (i % 7 == 3) {
            unreadable.insert(boxes.size() - 1);
        } else if (i % 7 == 5) {
            boxes.back().blockSize = 100;  // refused by the resume record
        } else {
            good.insert(hash);
            isGood = true;
        }
        if (i % 10 == 0) {  // an older copy that the import replaces, or keeps if it fails
            WriteFile(dir.path() / "torrents" / (hash + ".torrent"), "old");
        } else if (i % 10 == 1) {  // the same under legacy names: removed, or kept if it fails
            const std::string stem = name + "." + hash.substr(0, 16);
            for (const std::string& file :
                 {"torrents/" + stem + ".torrent", "resume/" + stem + ".resume"}) {
                WriteFile(dir.path() / file, "old");
                if (isGood) {
                    legacyOfGood.insert(file);
                }
            }
        }
    }
    const auto before = Snapshot(dir.path());

    MigrationTransaction transaction(false);
    ThreadSafeIterator<Box> shared(std::make_unique<FakeBoxIterator>(boxes, unreadable));
    TransmissionTarget target(dir.path(), transaction);
    testing::internal::CaptureStdout();
    RunWorkers(kWorkers, [&] { DrainBoxes(shared, target, transaction, TestReport()); });
    target.Finish();
    const auto lines = SplitLines(testing::internal::GetCapturedStdout());
    transaction.Commit();

    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kTorrents) - good.size());
    const auto after = Snapshot(dir.path());
    std::size_t backups = 0;
    for (const auto& [name, content] : after) {
        const std::string::size_type backup = name.find(".bak.");
        if (backup != std::string::npos) {
            ++backups;
            EXPECT_EQ(content, "old") << name;
            EXPECT_EQ(before.count(name.substr(0, backup)), 1u) << name;
            continue;
        }
        EXPECT_EQ(legacyOfGood.count(name), 0u) << name << " is a legacy copy of a moved torrent";
        if (good.count(fs::path(name).stem().string()) == 0) {
            EXPECT_EQ(before.count(name), 1u) << name << " belongs to a failed torrent";
            EXPECT_EQ(content, "old") << name;
        } else {
            EXPECT_NE(content, "old") << name;
        }
    }
    EXPECT_EQ(after.size(), before.size() + 2 * good.size());
    EXPECT_GT(backups, legacyOfGood.size());
}

}  // namespace
