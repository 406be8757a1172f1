/*
 * Exercises a transaction that stages writes, removals, renames and new directories and makes them
 * final together at commit. Tests typically prepare a temporary directory, run a transaction in an
 * inner scope so that its destructor has cleaned up, and compare a snapshot of the whole tree with
 * the expected one, which also reveals leftover temporary files. A fixed time makes the names of
 * temporary and backup files predictable. Faults are brought about by changing the file system
 * between the steps, and two parameterized groups cover failing commits and symbolic links at
 * names the transaction would use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "io/MigrationTransaction.h"
#include "io/TargetFault.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

namespace {

const ptime kWholeSecond(date(2014, 10, 27), time_duration(15, 30, 12));
const ptime kNow = kWholeSecond + microseconds(45000);
// 45000 microseconds are 0.045 seconds, written with six digits as .045000. The expected temporary
// and backup names are built from this stamp, so it must match kNow.
const std::string kStamp = "20141027T153012.045000";

using Snapshot = std::map<std::string, std::string>;

// Every entry below dir by its generic relative path: a file with its content, a directory as
// "<dir>".
Snapshot TakeSnapshot(const fs::path& dir) {
    Snapshot snapshot;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        // Boost's relative() resolves symbolic links, so a link would be listed under the name of
        // what it leads to; the tests that plant links look at those with separate checks.
        const std::string name = fs::relative(it->path(), dir).generic_string();
        snapshot[name] = fs::is_directory(it->path()) ? "<dir>" : ReadFile(it->path());
    }
    return snapshot;
}

// The stream is destroyed on return, which closes the temporary file, so its bytes are complete
// when the caller inspects or commits it.
void Stage(MigrationTransaction& transaction, const fs::path& target, const std::string& bytes) {
    auto stream = transaction.OpenWrite(target);
    *stream << bytes;
}

// Exceptions of other types pass through and fail the test. Without an exception the result is a
// text that matches none of the expected messages.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(TimeStampTest, MicrosecondsOnlyWhenNotZero) {
    // The fraction is left out when it is zero and padded to six digits otherwise, so one
    // microsecond gives .000001. The other parts are padded to two digits, 4:05:06 to 040506.
    const std::vector<std::pair<ptime, std::string>> cases = {
        {kWholeSecond, "20141027T153012"},
        {kNow, kStamp},
        {kWholeSecond + microseconds(1), "20141027T153012.000001"},
        {ptime(date(2001, 2, 3), time_duration(4, 5, 6)), "20010203T040506"},
    };
    for (const auto& [time, stamp] : cases) {
        EXPECT_EQ(MigrationTransaction(false, time).TimeStamp(), stamp);
    }
}

TEST(TimeStampTest, CurrentTimeHasTheIsoForm) {
    const std::string stamp = MigrationTransaction(false).TimeStamp();
    // The fraction is optional in the pattern because the clock may stand at a whole second; the
    // stamp then has to end with the seconds, not with .000000.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}T\d{6}(\.\d{6})?)"))) << stamp;
    EXPECT_EQ(stamp.find(".000000"), std::string::npos) << stamp;
}

TEST(TimeStampTest, NamesAppendTheSuffixToTheLastElement) {
    // Nothing is staged here, so the temporary name is the plain one beside the target. The suffix
    // follows the extension, and the result no longer ends in .resume.
    const MigrationTransaction transaction(false, kNow);
    EXPECT_EQ(transaction.MakeTempPath("resume/abc.resume"),
              fs::path("resume/abc.resume.tmp." + kStamp));
    EXPECT_EQ(transaction.MakeBackupPath("resume/abc.resume"),
              fs::path("resume/abc.resume.bak." + kStamp));
}

// gtest makes a new fixture object for each test, so tests share no files through tmp. The
// directory outlives the transactions, which are local to the test bodies.
class MigrationTransactionTest : public ::testing::Test {
protected:
    fs::path Dir() const { return tmp.path(); }
    fs::path At(const std::string& name) const { return tmp.path() / name; }

    TempDir tmp;
};

TEST_F(MigrationTransactionTest, CommitCreatesTargetThatDidNotExist) {
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("a"), "new");
        EXPECT_FALSE(fs::exists(At("a")));
        // Where a file is staged depends on whether its directory is empty, so the path is asked
        // of the transaction instead of being spelled out.
        EXPECT_EQ(ReadFile(transaction.MakeTempPath(At("a"))), "new");
        transaction.Commit();
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "new"}}));
}

TEST_F(MigrationTransactionTest, CommitMovesExistingTargetToBackup) {
    WriteFile(At("resume/a"), "old");
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("resume/a"), "new");
        // Reading a target that is already staged still gives the old content: staged bytes stay
        // out of sight of readers until the commit.
        auto before = transaction.OpenRead(At("resume/a"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*before), {}), "old");
        transaction.Commit();
    }
    EXPECT_EQ(
        TakeSnapshot(Dir()),
        (Snapshot{{"resume", "<dir>"}, {"resume/a", "new"}, {"resume/a.bak." + kStamp, "old"}}));
}

// A replaced file keeps its permissions (a private config stays private); a new one gets the
// default ones.
TEST_F(MigrationTransactionTest, ReplacedFileKeepsItsMode) {
    // The mask 07777 drops the file type bits from st_mode and leaves the permission bits together
    // with setuid, setgid and sticky.
    const auto modeOf = [](const fs::path& file) {
        struct stat status {};
        EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
        return status.st_mode & 07777;
    };
    WriteFile(At("conf/core.conf"), "old");
    WriteFile(At("conf/other"), "");  // so that core.conf is staged beside its target
    ASSERT_EQ(chmod(At("conf/core.conf").c_str(), 0600), 0);
    // With a mask of 022 a new file gets 0666 without 022, which is 0644. The mask belongs to the
    // whole process, so the old one is put back at the end for the tests that follow.
    const mode_t mask = umask(022);
    for (const bool noBackup : {false, true}) {
        SCOPED_TRACE(noBackup);
        MigrationTransaction transaction(noBackup, kNow);
        Stage(transaction, At("conf/core.conf"), "new");
        Stage(transaction, At("conf/new.conf"), "new");
        // The temporary file has the restrictive mode already, so the new content is not open to
        // other users before the commit either.
        EXPECT_EQ(modeOf(transaction.MakeTempPath(At("conf/core.conf"))), 0600u);
        transaction.Commit();
        EXPECT_EQ(modeOf(At("conf/core.conf")), 0600u);
        EXPECT_EQ(modeOf(At("conf/new.conf")), 0644u);
        // Removed so that the second round creates it again; otherwise it would be a replaced file
        // that keeps its mode, and the default mode would go untested.
        fs::remove(At("conf/new.conf"));
    }
    umask(mask);
}

TEST_F(MigrationTransactionTest, StagedRemovalBecomesABackupAtCommit) {
    WriteFile(At("torrents/old.torrent"), "old");
    for (const bool noBackup : {false, true}) {
        SCOPED_TRACE(noBackup);
        // The round before removed the whole directory, its backup included, so the file is
        // written anew and both rounds start from the same tree.
        WriteFile(At("torrents/old.torrent"), "old");
        {
            MigrationTransaction transaction(noBackup, kNow);
            transaction.StageRemoval(At("torrents/old.torrent"));
            // Staging a removal leaves the file where it is; it goes away at Commit.
            EXPECT_TRUE(fs::exists(At("torrents/old.torrent")));
            transaction.Commit();
        }
        Snapshot expected{{"torrents", "<dir>"}};
        // With backups the file lives on under its backup name; without them just the empty
        // directory remains.
        if (!noBackup) {
            expected["torrents/old.torrent.bak." + kStamp] = "old";
        }
        EXPECT_EQ(TakeSnapshot(Dir()), expected);
        fs::remove_all(At("torrents"));
    }
}

// A commit that fails on its last step takes back a removal made before it, and no removal is
// made without a commit.
TEST_F(MigrationTransactionTest, RemovalIsUndoneWithTheRest) {
    WriteFile(At("a"), "old a");
    WriteFile(At("gone"), "old gone");
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("a"), "new a");
        transaction.StageRemoval(At("gone"));
    }
    // The transaction above ended without a commit: neither the replacement nor the removal may
    // have happened, and the temporary file must be gone.
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "old a"}, {"gone", "old gone"}}));
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("a"), "new a");
        transaction.StageRemoval(At("gone"));
        // There is no such file, so its removal makes Commit throw. It is staged behind a
        // replacement and a removal that can succeed, which gives the rollback something to take
        // back.
        transaction.StageRemoval(At("missing"));
        EXPECT_THROW(transaction.Commit(), std::exception);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "old a"}, {"gone", "old gone"}}));
}

TEST_F(MigrationTransactionTest, CreatedDirectoriesStayOnlyWithACommit) {
    fs::create_directories(At("profile"));
    // The round without a commit comes first, so the committing round starts from the same bare
    // profile directory.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        {
            MigrationTransaction transaction(false, kNow);
            // The directory profile exists beforehand and the three levels below it are new:
            // without a commit those three must disappear again while profile stays.
            transaction.CreateDirectories(At("profile/qBittorrent/data/BT_backup"));
            Stage(transaction, At("profile/qBittorrent/data/BT_backup/x"), "x");
            if (commit) {
                transaction.Commit();
            }
        }
        Snapshot expected{{"profile", "<dir>"}};
        if (commit) {
            expected = {{"profile", "<dir>"},
                        {"profile/qBittorrent", "<dir>"},
                        {"profile/qBittorrent/data", "<dir>"},
                        {"profile/qBittorrent/data/BT_backup", "<dir>"},
                        {"profile/qBittorrent/data/BT_backup/x", "x"}};
        }
        EXPECT_EQ(TakeSnapshot(Dir()), expected);
    }
}

TEST_F(MigrationTransactionTest, DestroyingWithoutCommitRemovesTemporaryFiles) {
    WriteFile(At("torrents/a"), "old");
    const Snapshot before = TakeSnapshot(Dir());
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("torrents/a"), "new");
        Stage(transaction, At("torrents/b"), "new");
        // One temporary file beside the old target and one for the new target make two more
        // entries. This shows that they existed, so the final comparison really tests their
        // removal.
        EXPECT_EQ(TakeSnapshot(Dir()).size(), before.size() + 2);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), before);
}

// Without backups the target is still replaced by a rename, never written in place, and the
// old version is gone once the commit has succeeded.
TEST_F(MigrationTransactionTest, NoBackupStagesAndKeepsNothing) {
    WriteFile(At("a"), "old");
    {
        MigrationTransaction transaction(true, kNow);
        auto stream = transaction.OpenWrite(At("a"));
        *stream << "new";
        // Resetting closes the stream, so the snapshot sees the complete bytes in the temporary
        // file and the untouched old target next to it.
        stream.reset();
        EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "old"}, {"a.tmp." + kStamp, "new"}}));
        transaction.Commit();
        EXPECT_EQ(transaction.BackedUpFiles(), 0u);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "new"}}));
}

TEST_F(MigrationTransactionTest, FailedOpenForWritingNamesTheTarget) {
    const fs::path target = At("missing/a");
    for (bool noBackup : {false, true}) {
        {
            MigrationTransaction transaction(noBackup, kNow);
            EXPECT_EQ(
                MessageOf([&] { transaction.OpenWrite(target); }),
                "Unable to open for writing: " + target.string() + ": No such file or directory");
            // The failed open must not leave anything staged, so this commit has nothing to do and
            // has to succeed, with and without backups.
            transaction.Commit();
        }
        EXPECT_TRUE(TakeSnapshot(Dir()).empty());
    }
}

TEST_F(MigrationTransactionTest, FailedOpenForReadingNamesThePath) {
    MigrationTransaction transaction(false, kNow);
    // A missing file and a missing directory both give ENOENT, so the two messages differ in the
    // path alone.
    for (const fs::path& path : {At("missing"), At("missing/a")}) {
        EXPECT_EQ(MessageOf([&] { transaction.OpenRead(path); }),
                  "Unable to open for reading: " + path.string() + ": No such file or directory");
    }
}

TEST_F(MigrationTransactionTest, ReadingPastTheEndRaisesTheStreamFailure) {
    WriteFile(At("empty"), "");
    MigrationTransaction transaction(false, kNow);
    auto stream = transaction.OpenRead(At("empty"));
    // The returned stream has its exceptions switched on: a caller that reads too far gets a throw
    // and need not check the stream's state.
    EXPECT_THROW(stream->get(), std::ios_base::failure);
}

// One transaction is shared by 16 threads that stage 50 files each, 800 in all. A name such as 3-7
// joins thread and file number, so no two threads stage the same target.
TEST_F(MigrationTransactionTest, ManyThreadsStagingAtOnceAreAllCommitted) {
    const int threadCount = 16;
    const int filesPerThread = 50;
    Snapshot expected;
    {
        MigrationTransaction transaction(false, kNow);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            // The counter t is copied because the loop changes it while the threads run. The rest
            // is taken by reference, which holds since the threads are joined before Commit and
            // before the transaction ends.
            threads.emplace_back([&, t] {
                for (int f = 0; f < filesPerThread; ++f) {
                    const std::string name = std::to_string(t) + "-" + std::to_string(f);
                    Stage(transaction, At(name), name);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        transaction.Commit();
    }
    // The expected tree is built here on one thread, so the workers need no shared map and no lock
    // of their own.
    for (int t = 0; t < threadCount; ++t) {
        for (int f = 0; f < filesPerThread; ++f) {
            const std::string name = std::to_string(t) + "-" + std::to_string(f);
            expected[name] = name;
        }
    }
    EXPECT_EQ(TakeSnapshot(Dir()), expected);
}

TEST_F(MigrationTransactionTest, DiscardWithdrawsAStagedTarget) {
    WriteFile(At("a"), "old");
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("a"), "new");
        Stage(transaction, At("b"), "new");
        transaction.Discard(At("a"));
        // Discarding a target that was not staged must have no effect, so callers may discard
        // without first asking whether a write got that far.
        transaction.Discard(At("never-staged"));
        // The temporary file is gone as soon as the target is discarded, not just after the
        // commit. The target then keeps its old content and gets no backup.
        EXPECT_FALSE(fs::exists(transaction.MakeTempPath(At("a"))));
        transaction.Commit();
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "old"}, {"b", "new"}}));
}

TEST_F(MigrationTransactionTest, DiscardWithNoBackupLeavesTheTargetAlone) {
    WriteFile(At("a"), "old");
    {
        MigrationTransaction transaction(true, kNow);
        Stage(transaction, At("a"), "new");
        Stage(transaction, At("b"), "new");
        // Without backups there would be no other copy of the old content, so a discarded write
        // must not have touched the target.
        transaction.Discard(At("a"));
        transaction.Discard(At("never-written"));
        transaction.Commit();
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "old"}, {"b", "new"}}));
}

TEST_F(MigrationTransactionTest, SameTargetTwiceKeepsTheSecondWrite) {
    WriteFile(At("a"), "old");
    {
        MigrationTransaction transaction(false, kNow);
        // The first write is longer than the second, so leftover bytes would show if the second
        // did not start from an empty file. The one backup must hold the old content, not the
        // first write.
        Stage(transaction, At("a"), "first, longer");
        Stage(transaction, At("a"), "second");
        transaction.Commit();
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "second"}, {"a.bak." + kStamp, "old"}}));
}

// A file tied to another with CommitAfter never becomes final without it: a commit that fails
// on the earlier file leaves the later one as it was, and the rollback restores both.
TEST_F(MigrationTransactionTest, TiedFileWaitsForTheOneBeforeIt) {
    WriteFile(At("torrents/t"), "old t");
    const Snapshot before = TakeSnapshot(Dir());
    {
        MigrationTransaction transaction(false, kNow);
        fs::create_directory(At("resume"));
        Stage(transaction, At("torrents/t"), "new t");
        Stage(transaction, At("resume/t"), "new r");
        // The first argument waits for the second: torrents/t becomes final after resume/t,
        // although it was staged before it.
        transaction.CommitAfter(At("torrents/t"), At("resume/t"));
        transaction.CommitAfter(At("resume/t"), At("torrents/t"));  // a cycle: ignored
        // Without its temporary file resume/t cannot be put in place, so the commit fails on the
        // file that torrents/t has to wait for.
        fs::remove(transaction.MakeTempPath(At("resume/t")));
        EXPECT_EQ(MessageOf([&] { transaction.Commit(); }),
                  "Unable to replace: " + At("resume/t").string() + ": No such file or directory");
        EXPECT_EQ(ReadFile(At("torrents/t")), "old t");
        // The test made this directory after taking the snapshot, so it has to remove it before
        // comparing.
        fs::remove(At("resume"));
    }
    EXPECT_EQ(TakeSnapshot(Dir()), before);
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("torrents/t"), "new t");
        Stage(transaction, At("torrents/r"), "new r");
        Stage(transaction, At("torrents/s"), "new s");
        transaction.CommitAfter(At("torrents/t"), At("torrents/r"));
        // Both t and s wait for r. Withdrawing t must leave the tie between s and r intact and the
        // remaining two files committed.
        transaction.CommitAfter(At("torrents/s"), At("torrents/r"));
        transaction.Discard(At("torrents/t"));  // the chain closes over it
        transaction.Commit();
        // The one target with an old version was discarded and the other two are new, so nothing
        // is backed up.
        EXPECT_EQ(transaction.BackedUpFiles(), 0u);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"torrents", "<dir>"},
                                             {"torrents/r", "new r"},
                                             {"torrents/s", "new s"},
                                             {"torrents/t", "old t"}}));
}

// The files of a directory that is empty are staged in a stand-in beside it, which takes the
// directory's place at Commit with the directory's permission bits, after the stand-in of the
// files it must follow; a failed Commit puts the empty directories back.
TEST_F(MigrationTransactionTest, EmptyDirectoryIsReplacedWhole) {
    const auto stageBoth = [&](MigrationTransaction& transaction) {
        Stage(transaction, At("torrents/t"), "t");
        Stage(transaction, At("resume/r"), "r");
        transaction.CommitAfter(At("torrents/t"), At("resume/r"));
        EXPECT_TRUE(fs::is_empty(At("resume")));
        // The temporary suffix is on the directory and not on the file: the path is
        // resume.tmp.<stamp>/r, not resume/r.tmp.<stamp>. The real directory stays empty while
        // files are staged.
        EXPECT_EQ(transaction.MakeTempPath(At("resume/r")), At("resume.tmp." + kStamp) / "r");
    };
    fs::create_directories(At("resume"));
    fs::create_directories(At("torrents"));
    fs::permissions(At("resume"), fs::perms(0750));
    {
        MigrationTransaction transaction(false, kNow);
        stageBoth(transaction);
        // The file torrents/t is tied after resume/r, so the fault lies in the later of the two
        // directories, and the earlier one has to be empty again as well.
        fs::remove(transaction.MakeTempPath(At("torrents/t")));
        EXPECT_EQ(
            MessageOf([&] { transaction.Commit(); }),
            "Unable to replace: " + At("torrents/t").string() + ": No such file or directory");
    }
    const Snapshot empty = {{"resume", "<dir>"}, {"torrents", "<dir>"}};
    EXPECT_EQ(TakeSnapshot(Dir()), empty);
    {
        MigrationTransaction transaction(false, kNow);
        stageBoth(transaction);
        transaction.Commit();
    }
    EXPECT_EQ(
        TakeSnapshot(Dir()),
        (Snapshot{
            {"resume", "<dir>"}, {"resume/r", "r"}, {"torrents", "<dir>"}, {"torrents/t", "t"}}));
    EXPECT_EQ(fs::status(At("resume")).permissions(), fs::perms(0750));
}

// A dry run opens, creates and renames nothing, yet finds what a real run would fail on and
// counts what it would back up.
TEST_F(MigrationTransactionTest, DryRunWritesNothingButChecksAndCounts) {
    WriteFile(At("torrents/old"), "old");
    WriteFile(At("torrents/gone"), "gone");
    const Snapshot before = TakeSnapshot(Dir());
    {
        MigrationTransaction transaction(false, kNow, true);
        Stage(transaction, At("torrents/old"), "new");
        Stage(transaction, At("torrents/new"), "new");
        transaction.CreateDirectories(At("made/deeper"));
        // In a dry run made/deeper is not on the disk, yet a write into it must be accepted,
        // because a real run would have created it. The write into missing below has no such step
        // before it and is refused.
        Stage(transaction, At("made/deeper/x"), "x");
        transaction.StageRemoval(At("torrents/gone"));
        EXPECT_EQ(MessageOf([&] { transaction.OpenWrite(At("missing/x")); }),
                  "Unable to open for writing: " + At("missing/x").string() +
                      ": No such file or directory");
        // Compared before the commit too, so that a file made while staging and cleaned up later
        // would still be noticed.
        EXPECT_EQ(TakeSnapshot(Dir()), before);
        transaction.Commit();
        // The two are torrents/old, which would be replaced, and torrents/gone, which would be
        // removed. New files add nothing to the count.
        EXPECT_EQ(transaction.BackedUpFiles(), 2u);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), before);
}

// A directory written into that is a symbolic link is refused as a fault of the whole target,
// by a dry run as by a real one, and nothing is made behind it.
TEST_F(MigrationTransactionTest, LinkedDirectoryIsRefusedByEveryRun) {
    // The directory behind the link exists, so an open through it could succeed: the refusal has
    // to come from noticing the link.
    fs::create_directories(At("outside"));
    fs::create_directory_symlink(At("outside"), At("linked"));
    for (const bool dryRun : {false, true}) {
        MigrationTransaction transaction(false, kNow, dryRun);
        EXPECT_THROW(transaction.OpenWrite(At("linked/a")), TargetFault) << dryRun;
    }
    EXPECT_TRUE(fs::is_empty(At("outside")));
}

// A symbolic link at the target, even one that leads nowhere, is old content: it is backed up.
TEST_F(MigrationTransactionTest, LinkAtTheTargetIsBackedUp) {
    // An existence check that follows links reports nothing at this name, so the old entry is
    // found by looking at the link itself.
    fs::create_symlink("nowhere", At("a"));
    {
        MigrationTransaction transaction(false, kNow);
        Stage(transaction, At("a"), "new");
        transaction.Commit();
    }
    EXPECT_EQ(ReadFile(At("a")), "new");
    // Reading the link shows that the link itself was moved to the backup name, still leading to
    // the same place.
    EXPECT_EQ(fs::read_symlink(At("a.bak." + kStamp)), fs::path("nowhere"));
}

// A way to make Commit fail at "c", whatever it has made final of the others by then.
struct CommitFault {
    std::string name;
    // Changes the old tree. It runs ahead of the snapshot that the rollback has to restore; a hook
    // left null is skipped.
    std::function<void(const fs::path& c, const MigrationTransaction&)> beforeStaging;
    // Damages what was staged, after that snapshot was taken.
    std::function<void(const fs::path& c, const MigrationTransaction&)> afterStaging;
    // Takes the fault away between two commits of the same transaction, so that the second can
    // finish.
    std::function<void(const fs::path& c, const MigrationTransaction&)> repair;
};

// gtest finds this by argument-dependent lookup and uses it to show the parameter; without it a
// failure would print the bytes of the struct.
void PrintTo(const CommitFault& fault, std::ostream* out) {
    *out << fault.name;
}

class FailedCommitTest : public MigrationTransactionTest,
                         public ::testing::WithParamInterface<CommitFault> {
protected:
    void SetUp() override {
        // The targets a, c and e have old versions while b and d are new. So on either side of the
        // failing c there is one target to restore and one to take away, whatever order the commit
        // uses.
        WriteFile(At("a"), "old a");
        WriteFile(At("c"), "old c");
        WriteFile(At("e"), "old e");
    }

    void StageAll(MigrationTransaction& transaction) {
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            Stage(transaction, At(name), std::string("new ") + name);
        }
    }

    // The three hooks have the same type, so the type of one serves for all. Each hook is given
    // the path of c, the target the fault concerns.
    void Run(const decltype(CommitFault::repair)& hook, const MigrationTransaction& transaction) {
        if (hook) {
            hook(At("c"), transaction);
        }
    }
};

TEST_P(FailedCommitTest, RollbackRestoresEveryTarget) {
    const CommitFault& fault = GetParam();
    // Held by pointer so that it can be destroyed before the last snapshot while the earlier
    // snapshot stays in scope; temporary files remaining after the failed commit go with it.
    auto transaction = std::make_unique<MigrationTransaction>(false, kNow);
    Run(fault.beforeStaging, *transaction);
    // Taken after the first hook, because that hook may change what counts as the old state, for
    // example by making c a directory.
    const Snapshot before = TakeSnapshot(Dir());
    StageAll(*transaction);
    Run(fault.afterStaging, *transaction);
    EXPECT_THROW(transaction->Commit(), Exception);
    transaction.reset();
    EXPECT_EQ(TakeSnapshot(Dir()), before);
}

TEST_P(FailedCommitTest, SecondCommitAfterFailureKeepsTheOldBackups) {
    {
        const CommitFault& fault = GetParam();
        MigrationTransaction transaction(false, kNow);
        Run(fault.beforeStaging, transaction);
        StageAll(transaction);
        Run(fault.afterStaging, transaction);
        EXPECT_THROW(transaction.Commit(), Exception);
        // The failed commit must leave the staged files in the hands of the transaction, so that
        // the same object can be committed again without staging anew.
        Run(fault.repair, transaction);
        transaction.Commit();
    }
    // The backups must hold the versions from before the first attempt. If that attempt left new a
    // in place, the second would take it for the old version and a.bak would hold the wrong
    // content.
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"a", "new a"},
                                             {"a.bak." + kStamp, "old a"},
                                             {"b", "new b"},
                                             {"c", "new c"},
                                             {"c.bak." + kStamp, "old c"},
                                             {"d", "new d"},
                                             {"e", "new e"},
                                             {"e.bak." + kStamp, "old e"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedCommitTest,
    ::testing::Values(CommitFault{"TemporaryFileGone", nullptr,
                                  [](const fs::path& c, const MigrationTransaction& t) {
                                      // With its temporary file gone there is nothing to put in
                                      // place of c, so its step fails.
                                      fs::remove(t.MakeTempPath(c));
                                  },
                                  [](const fs::path& c, const MigrationTransaction& t) {
                                      // The file is written back under the same name and with the
                                      // same bytes as staged, so the second commit finds what the
                                      // first one missed.
                                      WriteFile(t.MakeTempPath(c), "new c");
                                  }},
                      CommitFault{"TargetTakenByADirectory",
                                  [](const fs::path& c, const MigrationTransaction&) {
                                      // A directory with a file in it takes the place of c, and
                                      // Commit must refuse to put a file there. Writing c/x
                                      // creates the directory on the way.
                                      fs::remove(c);
                                      WriteFile(c / "x", "x");
                                  },
                                  nullptr,
                                  [](const fs::path& c, const MigrationTransaction&) {
                                      // Puts back the content that SetUp wrote, since the second
                                      // commit is expected to back up old c.
                                      fs::remove_all(c);
                                      WriteFile(c, "old c");
                                  }}),
    [](const ::testing::TestParamInfo<CommitFault>& info) { return info.param.name; });

}  // namespace

namespace {

// A link that someone else made where the transaction is to create a file: it is never written
// through, the transaction takes another name, and the link stays as it was.
struct PlantedLink {
    std::string name;
    bool noBackup;
    std::string at;      // the link, below the test directory; it leads outside
    bool old;            // "dir/a" holds an old version (else "dir" is empty)
    std::string temp;    // where "dir/a" is staged
    std::string backup;  // where its old version is kept; empty: nowhere
};

class PlantedLinkTest : public MigrationTransactionTest,
                        public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinkTest, IsNotFollowed) {
    const PlantedLink& c = GetParam();
    WriteFile(At("outside/file"), "outside");
    fs::create_directories(At("dir"));
    if (c.old) {
        WriteFile(At("dir/a"), "old");
    }
    if (c.at == "dir.tmp." + kStamp) {
        fs::create_directory_symlink(At("outside"), At(c.at));
    } else {
        fs::create_symlink(At("outside/file"), At(c.at));
    }
    {
        MigrationTransaction transaction(c.noBackup, kNow);
        Stage(transaction, At("dir/a"), "new");
        EXPECT_EQ(transaction.MakeTempPath(At("dir/a")), At(c.temp));
        EXPECT_EQ(ReadFile(At(c.temp)), "new");
        transaction.Commit();
    }
    EXPECT_EQ(TakeSnapshot(At("outside")), (Snapshot{{"file", "outside"}}));
    // symlink_status looks at the entry itself, so a link that still stood at dir/a and led to a
    // regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(At("dir/a"))));
    EXPECT_EQ(ReadFile(At("dir/a")), "new");
    // The planted link must outlast the commit, except at the target: there it is the old content,
    // which the new file replaces.
    EXPECT_TRUE(c.at == "dir/a" || fs::is_symlink(fs::symlink_status(At(c.at)))) << c.at;
    if (!c.backup.empty()) {
        EXPECT_EQ(ReadFile(At(c.backup)), "old");
    }
    EXPECT_FALSE(fs::exists(At(c.temp)));
}

// These depend on kStamp at start-up, which works because it is defined earlier in the same
// translation unit and is therefore initialized first.
const std::string kTemp = ".tmp." + kStamp;
const std::string kBak = ".bak." + kStamp;

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedLinkTest,
    ::testing::Values(
        PlantedLink{"AtTheTemporaryName", false, "dir/a" + kTemp, true, "dir/a" + kTemp + ".1",
                    "dir/a" + kBak},
        PlantedLink{"AtTheBackupName", false, "dir/a" + kBak, true, "dir/a" + kTemp,
                    "dir/a" + kBak + ".1"},
        PlantedLink{"AtTheTargetWithoutBackups", true, "dir/a", false, "dir/a" + kTemp, ""},
        PlantedLink{"AtTheStandInName", false, "dir" + kTemp, false, "dir/a" + kTemp, ""}),
    [](const ::testing::TestParamInfo<PlantedLink>& info) { return info.param.name; });

}  // namespace

namespace {

// Payload steps become final with the writes, one after another as tied, never replace a file,
// are taken back with a failed commit, and a dry run only lists them.
TEST_F(MigrationTransactionTest, PayloadStepsAreCommittedWithTheWritesAndUndoneWithThem) {
    WriteFile(At("data/x.part"), "partial x");
    fs::create_directories(At("data/folder"));
    const Snapshot before = TakeSnapshot(Dir());
    // The ties form one chain: data/x, then data/folder/empty, then state/t. A fault in state/t
    // therefore comes after both payload steps, which then have to be undone.
    const auto stageAll = [&](MigrationTransaction& transaction) {
        transaction.StageRename(At("data/x.part"), At("data/x"));
        transaction.StageEmptyFile(At("data/folder/empty"));
        transaction.CommitAfter(At("data/folder/empty"), At("data/x"));
        Stage(transaction, At("state/t"), "t");
        transaction.CommitAfter(At("state/t"), At("data/folder/empty"));
    };
    // The directory state is made by the test and is missing from the first snapshot, so it is
    // removed before each comparison with that snapshot and made again for the next run.
    fs::create_directories(At("state"));
    {
        MigrationTransaction transaction(false, kNow, true);
        stageAll(transaction);
        transaction.Commit();
        using Renames = std::vector<std::pair<fs::path, fs::path>>;
        // The dry run reports the steps it would have made, although the tree stays as it was.
        EXPECT_EQ(transaction.PayloadRenames(), (Renames{{At("data/x.part"), At("data/x")}}));
        EXPECT_EQ(transaction.EmptyFilesCreated(), std::vector<fs::path>{At("data/folder/empty")});
    }
    // Removing a directory that is not empty throws, so this also shows that the run left nothing
    // in state.
    fs::remove(At("state"));
    EXPECT_EQ(TakeSnapshot(Dir()), before);
    fs::create_directories(At("state"));
    {
        MigrationTransaction transaction(false, kNow);
        stageAll(transaction);
        fs::remove(transaction.MakeTempPath(At("state/t")));  // the last step fails
        EXPECT_EQ(MessageOf([&] { transaction.Commit(); }),
                  "Unable to replace: " + At("state/t").string() + ": No such file or directory");
    }
    fs::remove(At("state"));
    EXPECT_EQ(TakeSnapshot(Dir()), before);
    fs::create_directories(At("state"));
    {
        MigrationTransaction transaction(false, kNow);
        stageAll(transaction);
        WriteFile(At("data/x"), "someone else's");  // taken after staging: never replaced
        EXPECT_EQ(MessageOf([&] { transaction.Commit(); }),
                  "Unable to rename: " + At("data/x.part").string() + ": File exists");
        // This file belongs to the test and not to the transaction, so no rollback would take it
        // away.
        fs::remove(At("data/x"));
    }
    fs::remove(At("state"));
    EXPECT_EQ(TakeSnapshot(Dir()), before);
    fs::create_directories(At("state"));
    {
        MigrationTransaction transaction(false, kNow);
        stageAll(transaction);
        transaction.Commit();
        // After a real commit the lists hold the steps that were made, the same ones the dry run
        // announced.
        EXPECT_EQ(transaction.PayloadRenames().size(), 1u);
        EXPECT_EQ(transaction.EmptyFilesCreated().size(), 1u);
    }
    EXPECT_EQ(TakeSnapshot(Dir()), (Snapshot{{"data", "<dir>"},
                                             {"data/folder", "<dir>"},
                                             {"data/folder/empty", ""},
                                             {"data/x", "partial x"},
                                             {"state", "<dir>"},
                                             {"state/t", "t"}}));
}

}  // namespace

namespace {

// A file tied after a payload step still comes in with its stand-in: the payload steps are made
// first, and the empty directory is replaced whole (another directory at its name).
TEST_F(MigrationTransactionTest, PayloadStepsComeBeforeTheStandInsThatFollowThem) {
    WriteFile(At("data/x.part"), "partial x");
    fs::create_directories(At("backup"));
    // The status of the empty directory is kept for its inode number, which tells later whether
    // the same directory is still at this name.
    struct stat before;
    ASSERT_EQ(stat(At("backup").c_str(), &before), 0);
    {
        MigrationTransaction transaction(false, kNow);
        transaction.StageRename(At("data/x.part"), At("data/x"));
        Stage(transaction, At("backup/t"), "t");
        EXPECT_EQ(transaction.MakeTempPath(At("backup/t")), At("backup.tmp." + kStamp) / "t");
        transaction.CommitAfter(At("backup/t"), At("data/x"));
        transaction.Commit();
    }
    struct stat after;
    ASSERT_EQ(stat(At("backup").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(
        TakeSnapshot(Dir()),
        (Snapshot{
            {"backup", "<dir>"}, {"backup/t", "t"}, {"data", "<dir>"}, {"data/x", "partial x"}}));
}

}  // namespace
