#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RecordingTarget.h"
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
        RecordingTarget target(provider, {"bad"}, c.torrentErrors);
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
        EXPECT_EQ(target.finishes, 0);  // the pool only writes; finishing is the import's
    }
}

// The pool runs any reader into any writer on several workers, each torrent written once.
TEST(DrainBoxesTest, ThePoolWritesEveryTorrentOnce) {
    std::vector<Box> boxes;
    for (int i = 0; i < 200; ++i) {
        boxes.push_back(MakeTorrentBox("t" + std::to_string(i), Hash('a')));
    }
    FakeFileStreamProvider provider;
    RecordingTarget target(provider);
    std::ostringstream out, err;
    Reporter report(out, err, false);
    ParallelImport().Run(std::make_unique<FakeBoxIterator>(boxes), target, provider, report);
    EXPECT_EQ(target.written, 200);
    EXPECT_EQ(provider.Files().size(), 400u);
    EXPECT_EQ(report.GetTotals().moved, 200u);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
