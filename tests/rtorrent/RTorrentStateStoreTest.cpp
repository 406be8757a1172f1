// The rTorrent store as the program uses it: which directories it takes, and the lock that keeps
// a migration away from a session rtorrent runs on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <iostream>
#include <string>

#include "common/Exception.h"
#include "io/MigrationTransaction.h"
#include "rtorrent/RTorrentStateStore.h"
#include "rtorrent/SessionLock.h"
#include "rtorrent/SyntheticTorrent.h"
#include "store/Reporter.h"
#include "support/FakeBoxIterator.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// One byte less than the buffer is offered, so the last zero stays as the terminator even where
// gethostname cuts a long name without adding one.
std::string ThisHost() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The host ends at the ":+" and not at the first colon, so it may contain colons itself. A newline
// after the pid is accepted, but other text there, a pid of 0, an empty host or a missing plus
// sign yields no lock.
TEST(SessionLockTest, ParsesRtorrentsLock) {
    const struct {
        std::string text;
        std::optional<std::string> host;
        int pid;
    } cases[] = {
        {"vm:+28242", "vm", 28242},
        {"vm:+28242\n", "vm", 28242},
        {"host:with:colons:+7", "host:with:colons", 7},
        {"vm:28242", std::nullopt, 0},
        {":+28242", std::nullopt, 0},
        {"vm:+", std::nullopt, 0},
        {"vm:+0", std::nullopt, 0},
        {"vm:+12x", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::optional<SessionLock> lock = ParseSessionLock(c.text);
        EXPECT_EQ(lock.has_value(), c.host.has_value()) << c.text;
        // Both are checked, so a case whose outcome is wrong is reported by the line above instead
        // of reading an empty optional.
        if (lock && c.host) {
            EXPECT_EQ(lock->host, *c.host);
            EXPECT_EQ(lock->pid, c.pid);
        }
    }
}

// The test's own pid is sure to be alive. A pid of another host cannot be looked up from here, so
// such a lock counts as held whatever its number.
TEST(SessionLockTest, HeldByALiveProcessOfThisHostOrByAnotherHost) {
    const int self = static_cast<int>(getpid());
    EXPECT_TRUE(IsHeld({ThisHost(), self}));
    EXPECT_TRUE(IsHeld({"otherhost", 4194000}));
    // A pid above the kernel's highest (4194304) runs nowhere.
    EXPECT_FALSE(IsHeld({ThisHost(), 4194305 + self % 1000}));
}

// The program refuses a session rtorrent holds, lets a stale lock be, and says whose lock it is.
TEST(SessionLockTest, AMigrationStopsAtALiveLock) {
    // The first lock names this test process, which is alive while the program runs as its child,
    // as a real rtorrent would be. The pid 4194999 lies above the kernel's highest, so the last
    // lock is stale.
    const struct {
        const char* what;
        std::string lock;
        int status;
    } cases[] = {
        {"this host, alive", ThisHost() + ":+" + std::to_string(getpid()), 1},
        {"another host", "otherhost:+4194000", 1},
        {"this host, gone", ThisHost() + ":+4194999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The source has both directories but no torrents, so there is nothing to move and the
        // exit status depends on the lock alone.
        fs::create_directories(dir.path() / "transmission" / "torrents");
        fs::create_directories(dir.path() / "transmission" / "resume");
        WriteFile(dir.path() / "session" / "rtorrent.lock", c.lock);
        const ProgramResult run = RunProgram(
            TM_BINARY, {"--source-dir", (dir.path() / "transmission").string(), "--target",
                        "rtorrent", "--target-dir", (dir.path() / "session").string()});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("rtorrent (its lock \"" + c.lock + "\") is running"),
                      std::string::npos)
                << run.err;
        }
    }
}

// A directory that holds only another client's settings.json is refused both as a source and as a
// target.
TEST(RTorrentStateStoreTest, DirectoriesItTakes) {
    TempDir dir;
    RTorrentStateStore store;
    MigrationTransaction provider(true);
    WriteFile(dir.path() / "other" / "settings.json", "{}");
    Reporter report(std::cout, std::cerr, false);
    EXPECT_THROW(store.ExportBoxes(dir.path() / "other", provider, report), Exception);
    EXPECT_THROW(store.OpenTarget(dir.path() / "other", provider, report), Exception);
    // A session without torrents yields none; a new directory is made.
    fs::create_directories(dir.path() / "empty");
    Box box;
    EXPECT_FALSE(store.ExportBoxes(dir.path() / "empty", provider, report)->Next(box));
    SyntheticTorrent torrent;
    torrent.files = {{"", 20000}};
    // "new" does not exist yet, so this also covers making the session directory.
    store.ImportBoxes(dir.path() / "new",
                      std::make_unique<FakeBoxIterator>(
                          std::vector<Box>{torrent.MakeBox((dir.path() / "data").string())}),
                      provider, report);
    EXPECT_EQ(report.GetTotals().moved, 1u);
    provider.Commit();
    EXPECT_TRUE(store.IsValidConfigDir(dir.path() / "new"));
    // An empty directory is accepted when it is named as the source, as above, but is not
    // recognised as a session by itself.
    EXPECT_FALSE(store.IsValidConfigDir(dir.path() / "empty"));
}

}  // namespace
