#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "pipeline/Progress.h"

namespace {

using std::chrono::milliseconds;

const milliseconds kNoDelay(0);
const milliseconds kLongDelay(std::chrono::hours(1));

// What a Progress wrote to a pipe while use ran on it.
std::string Written(const std::function<void(Progress&, int fd)>& use, bool show = true,
                    milliseconds delay = kNoDelay) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        Progress progress(fds[1], show, delay, false);
        use(progress, fds[1]);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    return text;
}

const std::string kClear = "\r\x1b[K";

TEST(ProgressTest, LineDrawnInPlaceThenCleared) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Reading torrents", 100000);
                  progress.Add(45000);
                  progress.Add(210);
                  progress.Tick();
                  progress.Add();
                  progress.Tick();
                  progress.End();
              }),
              "\rReading torrents: 45,210 / 100,000\x1b[K"
              "\rReading torrents: 45,211 / 100,000\x1b[K" +
                  kClear);
}

TEST(ProgressTest, UnknownTotalLeftOut) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Checking data", 0);
                  progress.Add(7);
                  progress.Tick();
                  progress.SetTotal(9);
                  progress.Tick();
              }),
              "\rChecking data: 7\x1b[K\rChecking data: 7 / 9\x1b[K" + kClear);
}

TEST(ProgressTest, NextPhaseClearsTheLineAndCountsAnew) {
    EXPECT_EQ(Written([](Progress& progress, int) {
                  progress.Begin("Writing", 2);
                  progress.Add(2);
                  progress.Tick();
                  progress.Begin("Committing", 4);
                  progress.Tick();
                  progress.End();
                  progress.End();
              }),
              "\rWriting: 2 / 2\x1b[K" + kClear + "\rCommitting: 0 / 4\x1b[K" + kClear);
}

TEST(ProgressTest, ShortPhaseShowsNothing) {
    EXPECT_EQ(Written(
                  [](Progress& progress, int) {
                      progress.Begin("Reading torrents", 3);
                      progress.Add(3);
                      progress.Tick();
                      progress.End();
                  },
                  true, kLongDelay),
              "");
}

TEST(ProgressTest, NoTerminalNoOutput) {
    EXPECT_EQ(Written(
                  [](Progress& progress, int) {
                      progress.Begin("Reading torrents", 3);
                      progress.Tick();
                      progress.Interrupt([] {});
                      progress.End();
                  },
                  false),
              "");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        const std::unique_ptr<Progress> progress = Progress::ForTerminal(fds[1]);
        progress->Begin("Reading torrents", 3);
        progress->Tick();
        progress->End();
    }
    close(fds[1]);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0) << "wrote to a pipe";
    close(fds[0]);
}

TEST(ProgressTest, InterruptPrintsOnACleanLine) {
    EXPECT_EQ(Written([](Progress& progress, int fd) {
                  const auto print = [fd] { EXPECT_EQ(write(fd, "line\n", 5), 5); };
                  progress.Interrupt(print);  // nothing shown yet: nothing to clear
                  progress.Begin("Writing", 0);
                  progress.Tick();
                  progress.Interrupt(print);
                  progress.Tick();
              }),
              "line\n\rWriting: 0\x1b[K" + kClear + "line\n\rWriting: 0\x1b[K" + kClear);
}

TEST(ProgressTest, DigitsGroupedByThree) {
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

}  // namespace
