// The program run against a target that fails underneath it: read-only directories, a full
// disk, a kill in the middle of the import, a commit that cannot finish, and source files cut
// short. Whatever happens, the target keeps every file it had (or a backup of it), no cut-short
// file reaches it, and every failure is one line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/SyntheticDeluge.h"
#include "support/RunProgram.h"
#include "support/SkipLine.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// True only when the shell ran the command and it exited with 0. Output is thrown away, since
// callers take false to mean that the machine does not allow the operation.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep spaces and double quotes in the path literal for the shell; the path itself
// must not contain a single quote.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Makes a file or directory unchangeable, even for root, while it lives: immutable (chattr +i)
// where the file system allows it, else a read-only bind mount of it onto itself. Nothing
// happens, and Works() is false, where neither is possible.
class Unchangeable {
public:
    // The parameter has the same name as the member and has been moved from, so the body must read
    // this->path.
    explicit Unchangeable(fs::path path) : path(std::move(path)) {
        const std::string p = Quoted(this->path);
        // A bind mount is made read-only in a second step, by remounting it. If that step fails,
        // the mount is taken off again and the trailing "false" makes the whole command fail, so
        // undo stays empty and nothing is left behind.
        if (Shell("chattr +i " + p)) {
            undo = "chattr -i " + p;
        } else if (Shell("mount --bind " + p + " " + p + " && { mount -o remount,bind,ro " + p +
                         " " + p + " || { umount " + p + "; false; }; }")) {
            undo = "umount " + p;
        }
    }
    ~Unchangeable() {
        if (Works()) {
            Shell(undo);
        }
    }
    // A copy would run the undo command a second time.
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

    bool Works() const { return !undo.empty(); }

private:
    fs::path path;
    // The command that reverses the lock; empty means that nothing was locked.
    std::string undo;
};

const char kCannotLock[] =
    "neither chattr +i nor a read-only bind mount works here (needs root on a file system "
    "with immutable files, or CAP_SYS_ADMIN)";

// A tmpfs of the given size mounted on dir while it lives, where the machine allows it.
class SmallFileSystem {
public:
    // The mount point has to exist before the mount. The size is handed to tmpfs as it stands, for
    // example "256k".
    SmallFileSystem(fs::path dir, const std::string& size) : dir(std::move(dir)) {
        fs::create_directories(this->dir);
        mounted = Shell("mount -t tmpfs -o size=" + size + " tmpfs " + Quoted(this->dir));
    }
    // A local object of this type goes before the fixture's members, so the file system is
    // unmounted before the temporary directory around it is given up.
    ~SmallFileSystem() {
        if (mounted) {
            Shell("umount " + Quoted(dir));
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted; }

private:
    fs::path dir;
    bool mounted = false;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The reasons of the lines of a run's standard output between "Source: " and "Target: " and the
// summary line that a run which went through ends with, notes left out.
std::vector<std::string> FailureLines(const ProgramResult& result) {
    std::vector<std::string> lines = SplitLines(result.out);
    EXPECT_GE(lines.size(), 2u) << result.out;
    if (lines.size() >= 2) {
        EXPECT_TRUE(StartsWith(lines[0], "Source: ")) << lines[0];
        EXPECT_TRUE(StartsWith(lines[1], "Target: ")) << lines[1];
        lines.erase(lines.begin(), lines.begin() + 2);
    }
    EXPECT_EQ(!lines.empty() && StartsWith(lines.back(), "Moved "), result.status != 1)
        << result.out;
    if (!lines.empty() && StartsWith(lines.back(), "Moved ")) {
        lines.pop_back();
    }
    std::vector<std::string> reasons;
    for (const std::string& line : lines) {
        if (StartsWith(line, "Note: ")) {
            continue;  // such as the data not found at the save path
        }
        reasons.push_back(SkipReason(line));
        EXPECT_FALSE(reasons.back().empty()) << line;
    }
    return reasons;
}

// "resume/<hash40>.resume" and "torrents/<hash40>.torrent": the files of one torrent.
std::vector<std::string> TorrentFiles(const SyntheticTorrent& torrent) {
    return {"resume/" + torrent.id + ".resume", "torrents/" + torrent.id + ".torrent"};
}

class FaultTest : public testing::Test {
protected:
    FaultTest() : source(temp.path() / "deluge"), target(temp.path() / "transmission") {}

    // The target is a parameter so that one source can also be migrated into a second directory
    // for comparison.
    std::vector<std::string> Arguments(const fs::path& into) const {
        return {"--source-dir", source.string(), "--target-dir", into.string()};
    }
    ProgramResult Migrate(const fs::path& into) { return RunProgram(TM_BINARY, Arguments(into)); }
    ProgramResult Migrate() { return Migrate(target); }

    // Migrates torrents into the target and then overwrites every file there with a content of
    // its own, so that a later run shows which files it replaced. Returns the target's files.
    std::map<std::string, std::string> MakeOldTarget(
        const std::vector<SyntheticTorrent>& torrents) {
        // The first migration is there to learn the real file names. Each file then gets the text
        // "old " plus its own name, which no migration would write, so an untouched file can be
        // told from a replaced one.
        WriteDelugeDir(source, torrents);
        MakeTransmissionDir(target);
        EXPECT_EQ(Migrate().status, 0);
        for (const auto& [name, content] : Snapshot(target)) {
            WriteFile(target / name, "old " + name);
        }
        return Snapshot(target);
    }

    // Must stay declared before the paths: members are initialised in this order, and the
    // constructor builds both paths from temp.path().
    TempDir temp;
    fs::path source, target;
};

// The member what becomes the last part of the test's name, so it may hold only characters that
// GoogleTest accepts there.
struct ReadOnlyCase {
    const char* what;
    std::vector<std::string> readOnly;  // below the target; "." is the target itself
    std::string failingDir;             // where every torrent fails to be written
};

// WithParamInterface adds the parameter to the existing fixture, which the tests without a
// parameter go on using.
class ReadOnlyTargetTest : public FaultTest, public testing::WithParamInterface<ReadOnlyCase> {};

// A directory that cannot be written is a fault of the whole target, not of each torrent: the
// run ends with one line naming it, before anything is committed.
TEST_P(ReadOnlyTargetTest, TheRunEndsInOneLineAndTheTargetStaysAsItWas) {
    const auto before = MakeOldTarget(NumberedTorrents(2));
    WriteDelugeDir(source, NumberedTorrents(4));  // two to replace, two new ones
    std::vector<std::unique_ptr<Unchangeable>> locks;
    for (const std::string& dir : GetParam().readOnly) {
        locks.push_back(std::make_unique<Unchangeable>(target / dir));
        if (!locks.back()->Works()) {
            GTEST_SKIP() << kCannotLock;
        }
    }
    const ProgramResult result = Migrate();
    while (!locks.empty()) {  // inner mounts first
        locks.pop_back();
    }

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(FailureLines(result).empty()) << result.out;
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    const std::string expected =
        "Error: target: Unable to write into " + (target / GetParam().failingDir).string() + ": ";
    EXPECT_TRUE(StartsWith(result.err, expected)) << result.err;
    EXPECT_EQ(Snapshot(target), before);
}

// An immutable directory does not pass the flag on to its subdirectories, so the first case names
// both of them too. It expects the failure in torrents/ although resume/ is locked as well, which
// fixes the order in which the two files are tried.
INSTANTIATE_TEST_SUITE_P(
    Directories, ReadOnlyTargetTest,
    testing::Values(ReadOnlyCase{"Target", {".", "torrents", "resume"}, "torrents"},
                    ReadOnlyCase{"Torrents", {"torrents"}, "torrents"},
                    ReadOnlyCase{"Resume", {"resume"}, "resume"}),
    [](const testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.what; });

// A full disk is a fault of the whole target: the run ends with one line, before the commit, and
// takes back everything it staged.
TEST_F(FaultTest, FullDiskEndsTheRunWithTheTargetAsItWas) {
    // 24 torrents with metainfo files of 24 KiB, on a file system of 256 KiB.
    const auto torrents = NumberedTorrents(24, 24 * 1024);
    WriteDelugeDir(source, torrents);
    const fs::path reference = temp.path() / "reference";
    MakeTransmissionDir(reference);
    ASSERT_EQ(Migrate(reference).status, 0);
    std::size_t bytes = 0;
    for (const auto& [name, content] : Snapshot(reference)) {
        bytes += content.size();
    }
    ASSERT_GT(bytes, 256u * 1024) << "the migration would fit";

    const SmallFileSystem disk(target, "256k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    }
    MakeTransmissionDir(target);
    for (unsigned i : {3, 7, 11}) {
        for (const std::string& name : TorrentFiles(torrents[i])) {
            WriteFile(target / name, "old " + name);
        }
    }
    const auto before = Snapshot(target);

    const ProgramResult result = Migrate();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(FailureLines(result).empty()) << result.out;
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(StartsWith(result.err, "Error: target: Unable to write into " + target.string()) &&
                Contains(result.err, ": No space left on device"))
        << result.err;
    EXPECT_EQ(Snapshot(target), before);
}

// Whether the started program is still running; it is not reaped.
bool Running(const StartedProgram& program) {
    // With WNOHANG, waitid also returns 0 when the child has not ended. Only si_pid tells the two
    // apart, so it has to start as zero.
    siginfo_t info{};
    // WNOWAIT leaves the ended child in place, so that FinishProgram can still collect its status.
    return waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool HasTemporaryFile(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (Contains(entry.path().filename().string(), ".tmp.")) {
            return true;
        }
    }
    return false;
}

TEST_F(FaultTest, KilledImportLeavesTheTargetIntactAndASecondRunCompletes) {
    // So many torrents make the import last long enough for the kill to land in the middle of it.
    const auto torrents = NumberedTorrents(2000);
    WriteDelugeDir(source, torrents);
    MakeTransmissionDir(target);
    // The first, a middle and the last torrent get old files, so a replacement at any stage of the
    // import would be noticed.
    for (unsigned i : {0, 999, 1999}) {
        for (const std::string& name : TorrentFiles(torrents[i])) {
            WriteFile(target / name, "old " + name);
        }
    }
    WriteFile(target / "torrents" / "other.torrent", "not from this source");
    const auto before = Snapshot(target);

    const StartedProgram run = StartProgram(TM_BINARY, Arguments(target));
    // The first temporary file shows that writing has begun. The loop also stops when the program
    // ends by itself; the signal then does no harm, because the unreaped child still owns its PID,
    // and the assertion on the signal reports the case.
    while (Running(run) && !HasTemporaryFile(target / "torrents")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(run.pid, SIGKILL);
    const ProgramResult killed = FinishProgram(run);
    ASSERT_EQ(killed.signal, SIGKILL) << "the migration ended before it could be killed";

    const auto after = Snapshot(target);
    // Old files must still have their old content, and any new name must be a temporary one. Final
    // names may therefore appear only after the whole import has been written.
    for (const auto& [name, content] : before) {
        EXPECT_EQ(after.count(name) != 0 ? after.at(name) : "(missing)", content) << name;
    }
    for (const auto& [name, content] : after) {
        EXPECT_TRUE(before.count(name) != 0 || Contains(name, ".tmp.")) << name;
    }

    // The second run starts with the temporary files of the killed one still lying about and must
    // not stumble over them.
    const ProgramResult second = Migrate();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(FailureLines(second).empty()) << second.out;
    std::size_t migrated = 0;
    for (const auto& [name, content] : Snapshot(target)) {
        migrated += Contains(name, ".tmp.") || Contains(name, ".bak.") ? 0 : 1;
    }
    // Two files for each of the 2000 torrents and the unrelated other.torrent make 4001; temporary
    // and backup files are not counted.
    EXPECT_EQ(migrated, 2 * torrents.size() + 1);
}

TEST_F(FaultTest, FailedCommitRestoresEveryBackup) {
    // The file blocked below is the last in name order, one in torrents/, since that sorts after
    // resume/.
    const auto before = MakeOldTarget(NumberedTorrents(3));
    // An unchangeable file makes the commit fail, whatever it has backed up and replaced by
    // then.
    Unchangeable blocked(target / before.rbegin()->first);
    if (!blocked.Works()) {
        GTEST_SKIP() << kCannotLock;
    }
    const ProgramResult result = Migrate();

    // Unlike a torrent that cannot be written, a failed commit ends the whole run: status 1, a
    // single error line and no summary.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(StartsWith(result.err, "Error: ")) << result.err;
    EXPECT_TRUE(FailureLines(result).empty()) << result.out;
    EXPECT_EQ(Snapshot(target), before);
}

// One run of the program on a source with one file cut short.
struct CutRun {
    std::string file;
    // How many bytes of the file are kept, from 0 up to fullLength; the run with both equal has an
    // intact source.
    std::size_t length;
    std::size_t fullLength;
    fs::path target;
    StartedProgram program;
};

void CheckCutRun(const CutRun& run, const ProgramResult& result) {
    SCOPED_TRACE(run.file + " cut to " + std::to_string(run.length) + " bytes");
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2) << result.status;
    // The source holds one torrent, so there can be at most one skip line, and there is one
    // exactly when the status is 2.
    const auto failures = FailureLines(result);
    EXPECT_LE(failures.size(), 1u);
    EXPECT_EQ(failures.size() == 1, result.status == 2);
    const auto files = Snapshot(run.target);
    if (result.status == 1) {
        const auto errors = SplitLines(result.err);
        EXPECT_EQ(errors.size(), 1u) << result.err;
        EXPECT_TRUE(StartsWith(result.err, "Error: ") && result.err.back() == '\n') << result.err;
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(files.empty());
    } else {
        EXPECT_EQ(result.err, "");
        // Nothing at all when the torrent list itself is gone (an empty "torrents.state").
        EXPECT_TRUE(failures.empty() ? files.size() == 2 || files.empty() : files.empty());
    }
    // Of the three files that are cut, only the metainfo has ".torrent" in its path;
    // "state/torrents.state" has no dot before that word. The intact length is left out, as it
    // must succeed.
    if (run.file.find(".torrent") != std::string::npos && run.length < run.fullLength) {
        EXPECT_EQ(failures.size(), 1u) << "a cut-short metainfo file went unnoticed";
    }
    if (run.length == run.fullLength) {
        EXPECT_EQ(files.size(), 2u);
    }
    for (const auto& [name, content] : files) {
        EXPECT_FALSE(Contains(name, ".tmp.") || Contains(name, ".bak.")) << name;
    }
    // The line says which file is damaged, or the pickle decoder says what it misses.
    for (const std::string& line : failures.empty() ? SplitLines(result.err) : failures) {
        // Looks at the skip reasons, or at the error line when there are none; a run without
        // either has nothing to check.
        EXPECT_TRUE(Contains(line, fs::path(run.file).filename().string()) ||
                    Contains(line, "Pickle"))
            << line;
    }
}

TEST_F(FaultTest, SourceFilesCutShortAtEveryByteEndInOneLine) {
    const SyntheticTorrent torrent = NumberedTorrent(7);
    WriteDelugeDir(source, {torrent});
    const auto whole = Snapshot(source);
    const std::vector<std::string> cut = {"state/torrents.state", "state/torrents.fastresume",
                                          "state/" + torrent.id + ".torrent"};
    std::vector<CutRun> runs;
    for (const std::string& file : cut) {
        // The upper bound is included, so a file of 10 bytes gives 11 runs, the last of them
        // uncut.
        for (std::size_t length = 0; length <= whole.at(file).size(); ++length) {
            // The target and the program are filled in when the run's batch starts.
            runs.push_back({file, length, whole.at(file).size(), {}, {}});
        }
    }
    constexpr std::size_t kSideBySide = 8;
    // Runs go in batches: 20 of them would be 0 to 7, 8 to 15 and 16 to 19. One loop starts a
    // whole batch and a second one waits for it, so the programs of a batch work at the same time.
    for (std::size_t first = 0; first < runs.size(); first += kSideBySide) {
        const std::size_t last = std::min(runs.size(), first + kSideBySide);
        for (std::size_t i = first; i < last; ++i) {
            const fs::path dir = temp.path() / ("cut" + std::to_string(i));
            for (const auto& [name, content] : whole) {
                const bool isCut = name == runs[i].file;
                WriteFile(dir / "deluge" / name,
                          isCut ? content.substr(0, runs[i].length) : content);
            }
            runs[i].target = dir / "transmission";
            MakeTransmissionDir(runs[i].target);
            runs[i].program = StartProgram(TM_BINARY, {"--source-dir", (dir / "deluge").string(),
                                                       "--target-dir", runs[i].target.string()});
        }
        for (std::size_t i = first; i < last; ++i) {
            CheckCutRun(runs[i], FinishProgram(runs[i].program));
            // Removes the run's source along with its target, so no more than one batch of copies
            // takes up disk space.
            fs::remove_all(runs[i].target.parent_path());
        }
    }
}

}  // namespace
