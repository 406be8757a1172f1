#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "store/ParallelImport.h"
#include "store/Reporter.h"
#include "support/FakeBoxIterator.h"

namespace {

// Every kind of line, on the stream it belongs to, with control bytes escaped where they come
// from the files.
TEST(ReporterTest, EachLineGoesToItsStream) {
    std::ostringstream out, err;
    Reporter report(out, err, true);
    report.Print("Source: Deluge (\"/d\")");
    report.Warning("deluged is running");
    Box box = MakeTorrentBox("na\nme", std::string(40, 'a'));
    report.Moved(box);
    report.Skipped("", "", "bad\tvalue");
    report.Error("nothing was changed");
    EXPECT_EQ(out.str(), "Source: Deluge (\"/d\")\nMoved na\\x0Ame (" + std::string(40, 'a') +
                             ")\nSkipped a torrent: bad\\x09value\n");
    EXPECT_EQ(err.str(), "Warning: deluged is running\nError: nothing was changed\n");
}

// A note is counted per torrent and printed once, before the summary line, in the order of the
// first of its kind; without notes the summary is the one line it always was.
TEST(ReporterTest, NotesArePrintedOnceWithTheirCountBeforeTheSummary) {
    const struct {
        std::vector<std::string> notes;
        bool dryRun;
        std::string printed;
    } cases[] = {
        {{}, false, "Moved 0 torrents (0 magnets), skipped 0; backed up 2 files\n"},
        {{"b cannot hold x", "a keeps no y", "b cannot hold x", "b cannot hold x"},
         false,
         "Note: b cannot hold x: 3 torrents\nNote: a keeps no y: 1 torrent\n"
         "Moved 0 torrents (0 magnets), skipped 0; backed up 2 files\n"},
        {{"c\x01"},
         true,
         "Note: c\\x01: 1 torrent\nWould move 0 torrents (0 magnets), skip 0; "
         "back up 2 files\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        Reporter report(out, err, false);
        for (const std::string& note : c.notes) {
            report.Note(note);
        }
        EXPECT_EQ(out.str(), "");  // nothing before the summary
        report.Summary(2, c.dryRun);
        EXPECT_EQ(out.str(), c.printed);
        EXPECT_EQ(err.str(), "");
    }
}

TEST(ReporterTest, TheSummaryCountsWhatWasMovedAndSkipped) {
    std::ostringstream out, err;
    Reporter report(out, err, false);
    Box magnet;
    magnet.infoHash = std::string(40, 'b');
    Box unknown = MakeTorrentBox("u", std::string(40, 'c'));
    unknown.completionUnknown = true;
    for (const Box& box : {MakeTorrentBox("t", std::string(40, 'a')), magnet, unknown}) {
        report.Moved(box);
    }
    report.Skipped("id", "name", "reason");
    EXPECT_EQ(out.str(), "Skipped name (id): reason\n");  // not verbose: no "Moved" lines
    const Reporter::Totals totals = report.GetTotals();
    EXPECT_EQ(totals.moved, 3u);
    EXPECT_EQ(totals.magnets, 1u);
    EXPECT_EQ(totals.needVerify, 1u);
    EXPECT_EQ(totals.skipped, 1u);
    out.str("");
    report.Summary(1, false);
    EXPECT_EQ(out.str(),
              "Moved 3 torrents (1 magnet), skipped 1; backed up 1 file; 1 needs \"Verify Local "
              "Data\"\n");
}

// Workers note at once: every note is counted, every line whole.
TEST(ReporterTest, WorkersReportAtOnce) {
    std::ostringstream out, err;
    Reporter report(out, err, true);
    constexpr unsigned kWorkers = 8;
    constexpr int kEach = 200;
    RunWorkers(kWorkers, [&] {
        for (int i = 0; i < kEach; ++i) {
            report.Note(i % 2 == 0 ? "even" : "odd");
            report.Skipped("id", "name", "reason");
        }
    });
    EXPECT_EQ(report.GetTotals().skipped, kWorkers * kEach);
    std::istringstream lines(out.str());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line, "Skipped name (id): reason");
    }
    EXPECT_EQ(count, kWorkers * kEach);
    out.str("");
    report.Summary(0, false);
    const std::string summary = out.str();
    // Every worker notes "even" first.
    EXPECT_EQ(summary.substr(0, summary.find("Moved")),
              "Note: even: 800 torrents\nNote: odd: 800 torrents\n");
}

}  // namespace
