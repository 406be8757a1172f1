#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingTarget.h"
#include "store/ITorrentStateStore.h"
#include "store/ParallelImport.h"
#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"

namespace {

std::string Hash(char c) {
    return std::string(40, c);
}

// Any writer: each torrent is written whole or withdrawn whole, and its line names it by what is
// known of it: a TorrentError's own id and name, else the torrent the reader had yielded, else
// nothing.
TEST(DrainBoxesTest, AFailedTorrentIsWithdrawnAndNamedByWhatIsKnown) {
    const struct {
        const char* what;
        bool torrentErrors;
        std::string skipped;
    } cases[] = {
        {"plain error", false, "Skipped bad (" + Hash('b') + "): refused\n"},
        {"torrent error", true, "Skipped name of bad (id of bad): refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileStreamProvider provider;
        TargetLog log;
        RecordingTarget target(provider, log, {"bad"}, c.torrentErrors);
        FakeBoxIterator boxes(
            {MakeTorrentBox("good", Hash('a')), MakeTorrentBox("bad", Hash('b')),
             MakeTorrentBox("unread", Hash('c')), MakeTorrentBox("last", Hash('d'))},
            {2});
        std::ostringstream out, err;
        Reporter report(out, err, false);
        DrainBoxes(boxes, target, provider, report);
        EXPECT_EQ(out.str(), c.skipped + "Skipped a torrent: Cannot read torrent 2\n");
        EXPECT_EQ(provider.Events(),
                  (std::vector<std::string>{"open /t/good.a", "close /t/good.a", "open /t/good.b",
                                            "close /t/good.b", "open /t/bad.a", "close /t/bad.a",
                                            "discard /t/bad.a", "open /t/last.a", "close /t/last.a",
                                            "open /t/last.b", "close /t/last.b"}));
        const Reporter::Totals totals = report.GetTotals();
        EXPECT_EQ(totals.moved, 2u);
        EXPECT_EQ(totals.skipped, 2u);
        EXPECT_EQ(log.finishes, 0);  // the pool only writes; finishing is the import's
    }
}

// The pool runs any reader into any writer on several workers, each torrent written once.
TEST(DrainBoxesTest, ThePoolWritesEveryTorrentOnce) {
    std::vector<Box> boxes;
    for (int i = 0; i < 200; ++i) {
        boxes.push_back(MakeTorrentBox("t" + std::to_string(i), Hash('a')));
    }
    FakeFileStreamProvider provider;
    TargetLog log;
    RecordingTarget target(provider, log);
    std::ostringstream out, err;
    Reporter report(out, err, false);
    ParallelImport().Run(std::make_unique<FakeBoxIterator>(boxes), target, provider, report);
    EXPECT_EQ(log.written, 200);
    EXPECT_EQ(provider.Files().size(), 400u);
    EXPECT_EQ(report.GetTotals().moved, 200u);
    EXPECT_EQ(out.str(), "");
}

// A client whose target is a RecordingTarget logging into log, or none: OpenTarget then throws.
class RecordingStore : public ITorrentStateStore {
public:
    explicit RecordingStore(TargetLog* log) : log(log) {}

    std::string Name() override { return "Recorder"; }
    std::string ConfigDirNeeds() override { return "records/"; }
    std::vector<boost::filesystem::path> DefaultDirs(const ClientEnvironment&) override {
        return {};
    }
    bool IsValidConfigDir(const boost::filesystem::path&) override { return true; }
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path&,
                                                       IFileStreamProvider&, Reporter&) override {
        throw Exception("not a source");
    }
    std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path&,
                                               IFileStreamProvider& provider, Reporter&) override {
        if (log == nullptr) {
            throw Exception("Bad Recorder directory");
        }
        return std::make_unique<RecordingTarget>(provider, *log, std::set<std::string>{"bad"});
    }

private:
    TargetLog* log;
};

// The import a store is built on: its target opened first, every torrent written on the pool,
// the target finished once after the last Write.
TEST(DrainBoxesTest, TheStoreImportsThroughItsTargetAndFinishesItOnce) {
    std::vector<Box> boxes = {MakeTorrentBox("bad", Hash('b'))};
    for (int i = 0; i < 50; ++i) {
        boxes.push_back(MakeTorrentBox("t" + std::to_string(i), Hash('a')));
    }
    std::atomic<int> calls{0};
    FakeFileStreamProvider provider;
    std::ostringstream out, err;
    Reporter report(out, err, false);
    EXPECT_THROW(
        RecordingStore(nullptr).ImportBoxes(
            "/t", std::make_unique<FakeBoxIterator>(boxes, std::set<std::size_t>{}, &calls),
            provider, report),
        Exception);
    EXPECT_EQ(calls, 0);  // nothing read from a source whose target cannot be opened
    EXPECT_TRUE(provider.Events().empty());

    TargetLog log;
    RecordingStore(&log).ImportBoxes("/t", std::make_unique<FakeBoxIterator>(boxes), provider,
                                     report);
    EXPECT_EQ(log.finishes, 1);
    EXPECT_EQ(log.writtenAtFinish, 50);
    EXPECT_EQ(report.GetTotals().moved, 50u);
    EXPECT_EQ(out.str(), "Skipped bad (" + Hash('b') + "): refused\n");
}

}  // namespace
