/*
 * Checks, byte for byte, what Progress writes to a terminal. The helper Written gives a Progress
 * the write end of a pipe, runs a test's steps on it and returns all that came out once it is
 * destroyed. Tests call Tick themselves to have the line drawn and choose a delay of zero or one
 * hour, so no result hangs on timing. The same pipe also takes the output of Interrupt callbacks
 * and of a ProgressStreamBuf, which shows how messages and the progress line interleave.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/MoveRun.h"
#include "pipeline/Progress.h"
#include "pipeline/ProgressStreamBuf.h"
#include "store/Reporter.h"
#include "support/FakeBoxIterator.h"

namespace {

using std::chrono::milliseconds;

// With no delay the first Tick draws; with an hour's delay no Tick in a test ever does.
const milliseconds kNoDelay(0);
const milliseconds kLongDelay(std::chrono::hours(1));

// What a Progress wrote to a pipe while use ran on it.
std::string Written(const std::function<void(Progress&, int fd)>& use, bool show = true,
                    milliseconds delay = kNoDelay) {
    int fds[2];
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(pipe(fds), 0);
    {
        // The inner block destroys the Progress before the pipe is closed, so the clearing done by
        // its destructor is part of the text. Tests that never call End rely on this.
        Progress progress(fds[1], show, delay, false);
        use(progress, fds[1]);
    }
    // Without this the loop below would never see the end of the pipe and would block. Nothing is
    // read while "use" runs, so the output must fit in the pipe's buffer.
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return text;
}

// Goes back to the first column and erases to the end of the line. A drawn line ends with the same
// erase code, which removes what is left of a longer line before it.
const std::string kClear = "\r\x1b[K";

TEST(ProgressTest, LineDrawnInPlaceThenCleared) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Moving torrents", {"read", "checked", "written"});
                  progress.Add(0, 45000);
                  progress.Add(0, 210);
                  progress.Add(1, 45100);
                  progress.Add(2, 45000);
                  progress.Tick();
                  // Adds one when no amount is given: 45,210 becomes 45,211. Nothing is written
                  // until the next Tick.
                  progress.Add(0);
                  progress.Tick();
                  progress.End();
              }),
              "\rMoving torrents: 45,210 read, 45,100 checked, 45,000 written\x1b[K"
              "\rMoving torrents: 45,211 read, 45,100 checked, 45,000 written\x1b[K" +
                  kClear);
}

TEST(ProgressTest, CountersOutOfTheTotalWhenKnown) {
    struct Case {
        std::vector<std::string> counters;
        std::optional<std::uint64_t> total;
        std::string line;
    };
    // One total serves every counter of the phase. A total of 0 is known and shown as "/ 0",
    // unlike no total at all, and a phase without counters has no place to show one.
    const Case cases[] = {
        {{"read"}, 100000, "Reading torrents: 45,210 / 100,000 read"},
        {{"read"}, std::nullopt, "Reading torrents: 45,210 read"},
        {{"read", "checked"},
         1234567,
         "Reading torrents: 45,210 / 1,234,567 read, 7 / 1,234,567 checked"},
        {{"read", "checked"}, 0, "Reading torrents: 45,210 / 0 read, 7 / 0 checked"},
        {{}, 100, "Reading torrents ..."},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Written([&](Progress& progress, int) {
                      progress.Begin("Reading torrents", test.counters, test.total);
                      // Add takes the index of a counter, so it is called only for counters the
                      // case has.
                      if (!test.counters.empty()) {
                          progress.Add(0, 45210);
                      }
                      if (test.counters.size() > 1) {
                          progress.Add(1, 7);
                      }
                      progress.Tick();
                  }),
                  "\r" + test.line + "\x1b[K" + kClear)
            << test.line;
    }
}

TEST(ProgressTest, TotalEndsWithItsPhase) {
    EXPECT_EQ(
        Written([](Progress& progress, int) {
            progress.Begin("Moving torrents", {"read"}, 10);
            progress.Add(0, 2);
            progress.Tick();
            // Begun without a total, so the 10 of the phase before must not carry over: "0
            // written", not "0 / 10 written".
            progress.Begin("Writing", {"written"});
            progress.Tick();
        }),
        "\rMoving torrents: 2 / 10 read\x1b[K" + kClear + "\rWriting: 0 written\x1b[K" + kClear);
}

// FakeBoxIterator that knows how many it holds, as the real sources do.
class HintedBoxes : public FakeBoxIterator {
public:
    // The hint is independent of the number of boxes, so a test can also have a source that does
    // not know its size.
    HintedBoxes(std::vector<Box> boxes, std::optional<std::uint64_t> hint)
        : FakeBoxIterator(std::move(boxes)), hint(hint) {}
    std::optional<std::uint64_t> SizeHint() const override { return hint; }

private:
    std::optional<std::uint64_t> hint;
};

TEST(ProgressTest, MovingCountsOutOfTheSourcesHint) {
    const std::pair<std::optional<std::uint64_t>, std::string> cases[] = {
        {2, "\rMoving torrents: 1 / 2 read, 0 / 2 written\x1b[K"},
        {std::nullopt, "\rMoving torrents: 1 read, 0 written\x1b[K"},
    };
    for (const auto& [hint, line] : cases) {
        // The copy "hint = hint" is needed because C++17 lambdas cannot capture a structured
        // binding by name.
        EXPECT_EQ(Written([&, hint = hint](Progress& progress, int) {
                      std::ostringstream out;
                      Reporter report(out, out, false);
                      MoveSettings settings;
                      // Without the data check the line has no "checked" counter, just "read" and
                      // "written".
                      settings.noDataCheck = true;
                      MoveRun run(settings, report, progress, false, false);
                      // Comes before BeginMoving because this call hands over the source, whose
                      // hint becomes the total on the line.
                      const std::unique_ptr<IForwardIterator<Box>> staged =
                          run.Stage(std::make_unique<HintedBoxes>(std::vector<Box>(2), hint));
                      run.BeginMoving();
                      Box box;
                      // Takes one of the two boxes, hence "1 / 2 read". Nothing stores it, so
                      // "written" stays at 0.
                      ASSERT_TRUE(staged->Next(box));
                      progress.Tick();
                  }),
                  line + kClear)
            << line;
    }
}

TEST(ProgressTest, PhaseWithoutCounters) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Committing");
                  progress.Tick();
              }),
              "\rCommitting ...\x1b[K" + kClear);
}

TEST(ProgressTest, NextPhaseClearsTheLineAndCountsAnew) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Reading torrents", {"read"});
                  progress.Add(0, 2);
                  progress.Tick();
                  // Clears the line of the phase before and starts its own counter at 0, although
                  // both phases use index 0.
                  progress.Begin("Writing", {"written"});
                  progress.Tick();
                  progress.End();
                  // A second End has no line left to clear and must write nothing.
                  progress.End();
              }),
              "\rReading torrents: 2 read\x1b[K" + kClear + "\rWriting: 0 written\x1b[K" + kClear);
}

TEST(ProgressTest, ShortPhaseShowsNothing) {
    EXPECT_EQ(Written(
                  [](Progress& progress, int) {
                      // The line is never drawn within the delay, so End must not write the
                      // clearing code either.
                      progress.Begin("Reading torrents", {"read"});
                      progress.Add(0, 3);
                      progress.Tick();
                      progress.End();
                  },
                  true, kLongDelay),
              "");
}

TEST(ProgressTest, NoTerminalNoOutput) {
    EXPECT_EQ(Written(
                  [](Progress& progress, int) {
                      progress.Begin("Reading torrents");
                      progress.Tick();
                      // With showing turned off, Interrupt must not write a clearing code of its
                      // own.
                      progress.Interrupt([] {});
                      progress.End();
                  },
                  false),
              "");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // ForTerminal is given no flag: it has to find out by itself that a pipe is not a terminal
        // and stay silent.
        const std::unique_ptr<Progress> progress = Progress::ForTerminal(fds[1]);
        progress->Begin("Reading torrents");
        progress->Tick();
        progress->End();
    }
    close(fds[1]);
    char byte;
    // A read of 0 means the end of the pipe with no byte in it. The write end must be closed
    // first, or the read would wait.
    EXPECT_EQ(read(fds[0], &byte, 1), 0) << "wrote to a pipe";
    close(fds[0]);
}

TEST(ProgressTest, InterruptPrintsOnACleanLine) {
    EXPECT_EQ(Written([](Progress& progress, int fd) {
                  const auto print = [fd] { EXPECT_EQ(write(fd, "line\n", 5), 5); };
                  progress.Interrupt(print);  // nothing shown yet: nothing to clear
                  progress.Begin("Writing");
                  progress.Tick();
                  // Clears the drawn line, then runs the callback. The line comes back at the next
                  // Tick, not from Interrupt itself.
                  progress.Interrupt(print);
                  progress.Tick();
              }),
              "line\n\rWriting ...\x1b[K" + kClear + "line\n\rWriting ...\x1b[K" + kClear);
}

TEST(ProgressTest, DigitsGroupedByThree) {
    // Covers both sides of the first comma, 999 and 1,000, and the largest value, whose leading
    // group has two digits.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {45210, "45,210"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(GroupedDigits(count), text) << count;
    }
}

// A fd-backed terminal stand-in: what the stream writes goes to the same pipe as the line.
class FdBuf : public std::streambuf {
public:
    // Keeps no buffer: each write goes straight to the pipe, so its bytes land in true order among
    // those of Progress.
    explicit FdBuf(int fd) : fd(fd) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return write(fd, text, static_cast<std::size_t>(count));
    }
    // Called for single characters, as there is no buffer to put them in. Returning eof tells the
    // stream that the write failed.
    int_type overflow(int_type c) override {
        const char byte = traits_type::to_char_type(c);
        return write(fd, &byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd;
};

TEST(ProgressStreamBufTest, EachLineOnACleanLineOfItsOwn) {
    EXPECT_EQ(Written([](Progress& progress, int fd) {
                  FdBuf terminal(fd);
                  ProgressStreamBuf buffer(terminal, progress);
                  std::ostream out(&buffer);
                  progress.Begin("Writing");
                  progress.Tick();
                  out << "Skipped x\n" << std::flush;
                  progress.Tick();
                  // The character and its newline arrive separately but must come out as one line
                  // after one clearing. No Tick follows, so there is no line left to clear at the
                  // end.
                  out << 'y' << std::endl;
              }),
              "\rWriting ...\x1b[K" + kClear + "Skipped x\n\rWriting ...\x1b[K" + kClear + "y\n");
}

}  // namespace
