// The built program against a target that fails it, or that someone else uses: a second run at
// the same time, a commit that cannot finish and cannot be taken back, a full, read-only or
// unwritable file system (failures injected by the fault injector, tests/faultinject), links
// planted in the target, and what interrupted runs left there.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/SyntheticDeluge.h"
#include "common/SystemError.h"
#include "faultinject/FaultInjection.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;
using Files = std::map<std::string, std::string>;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A Deluge source of five torrents and a Transmission target that holds old files of three.
class TargetFaultTest : public testing::Test {
protected:
    TargetFaultTest() : source(temp.path() / "deluge"), target(temp.path() / "transmission") {
        const auto torrents = NumberedTorrents(5);
        WriteDelugeDir(source, {torrents[0], torrents[1], torrents[2]});
        MakeTransmissionDir(target);
        EXPECT_EQ(Run().status, 0);
        for (const auto& [name, content] : Snapshot(target)) {
            WriteFile(target / name, "old " + name);
        }
        WriteDelugeDir(source, torrents);
        initial = Snapshot(target);
        id = torrents[4].id;
    }

    ProgramResult Run(const std::vector<std::string>& extra = {},
                      const ProgramOptions& options = {}) {
        return Run(target, extra, options);
    }
    ProgramResult Run(const fs::path& into, const std::vector<std::string>& extra,
                      const ProgramOptions& options) {
        std::vector<std::string> args = {"--source-dir", source.string(), "--target-dir",
                                         into.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(TM_BINARY, args, options);
    }

    // The number of the commit's last rename of a staged file onto its target, in the order the
    // injector counts the run's changes.
    std::string LastCommitRename() {
        const fs::path copy = temp.path() / "count";
        fs::create_directories(copy);
        for (const auto& [name, content] : initial) {
            WriteFile(copy / name, content);
        }
        const fs::path log = temp.path() / "count.log";
        EXPECT_EQ(Run(copy, {}, Injected(copy, {{"LOG", log.string()}})).status, 0);
        const std::regex rename(R"((\d+) rename \S+\.tmp\.\S+ (\S+))");
        std::string last;
        for (const std::string& line : SplitLines(ReadFile(log))) {
            std::smatch match;
            if (std::regex_match(line, match, rename) &&
                match[2].str().find(".tmp.") == std::string::npos) {
                last = match[1].str();
            }
        }
        EXPECT_NE(last, "") << "no such rename in " << ReadFile(log);
        return last;
    }

    TempDir temp;
    fs::path source, target;
    Files initial;
    std::string id;  // of a torrent that the target does not hold yet
};

// One change of the commit fails and everything is taken back (status 1); all later changes fail
// too, as when the file system turns read-only, and the undo cannot finish (status 3). The
// commit's threads take their steps in any order, so the change that fails is the last rename
// of a staged file or a step near it, after most of the others.
TEST_F(TargetFaultTest, AFailedCommitIsTakenBackOrSaysWhatIsLeft) {
    const std::string last = LastCommitRename();
    const ProgramResult undone = Run({}, Injected(target, {{"FAIL_AT", last}, {"FAIL_ONCE", "1"}}));
    EXPECT_EQ(undone.status, 1);
    EXPECT_TRUE(std::regex_match(
        undone.err, std::regex("Error: Unable to (replace|back up): " + target.string() +
                               "/\\S+: Read-only file system\n")))
        << undone.err;
    EXPECT_EQ(Snapshot(target), initial);

    const ProgramResult stuck = Run({}, Injected(target, {{"FAIL_AT", last}}));
    EXPECT_EQ(stuck.status, 3);
    const std::regex line(
        R"(Error: the commit failed \(Unable to (?:replace|back up): \S+: Read-only file system\) )"
        R"(and )"
        R"((\d+) files? could not be put back; their old versions are at <file>\.bak\.)"
        R"(\d{8}T\d{6}(\.\d{6})?\n)");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(stuck.err, match, line)) << stuck.err;
    EXPECT_GE(std::stoi(match.size() > 1 ? match[1].str() : "0"), 1);
    const Files after = Snapshot(target);
    for (const auto& [name, content] : initial) {  // every old file there or in its backup
        const auto backup = after.lower_bound(name + ".bak.");
        EXPECT_TRUE(FileAt(after, name) == content ||
                    (backup != after.end() && StartsWith(backup->first, name + ".bak.") &&
                     backup->second == content))
            << name << " is lost";
    }
}

struct WholeTargetCase {
    const char* name;
    int error;
    bool newProfile;  // into a qBittorrent profile to be made, else the used Transmission target
};

class WholeTargetFaultTest : public TargetFaultTest,
                             public testing::WithParamInterface<WholeTargetCase> {};

// A file system that refuses a new file is a fault of the whole target: one line, status 1, no
// "Skipped" line, and the target as it was (a new profile not made).
TEST_P(WholeTargetFaultTest, EndsTheRunBeforeTheCommit) {
    const fs::path into = GetParam().newProfile ? temp.path() / "profile" : target;
    const std::vector<std::string> extra = GetParam().newProfile
                                               ? std::vector<std::string>{"--target", "qbittorrent"}
                                               : std::vector<std::string>{};
    const ProgramResult result = Run(into, extra,
                                     Injected(into, {{"CALLS", "open"},
                                                     {"FAIL_AT", "3"},
                                                     {"ERRNO", std::to_string(GetParam().error)}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(SplitLines(result.out).size(), 2u) << result.out;  // "Source: ", "Target: "
    const std::string reason = ": " + SystemErrorText(GetParam().error) + "\n";
    EXPECT_TRUE(StartsWith(result.err, "Error: target: Unable to write into " + into.string()) &&
                result.err.size() > reason.size() &&
                result.err.compare(result.err.size() - reason.size(), reason.size(), reason) == 0 &&
                SplitLines(result.err).size() == 1)
        << result.err;
    if (GetParam().newProfile) {
        EXPECT_FALSE(fs::exists(into));
    } else {
        EXPECT_EQ(Snapshot(target), initial);
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, WholeTargetFaultTest,
                         testing::Values(WholeTargetCase{"DiskFull", ENOSPC, false},
                                         WholeTargetCase{"QuotaReached", EDQUOT, false},
                                         WholeTargetCase{"ReadOnly", EROFS, false},
                                         WholeTargetCase{"NotAllowed", EACCES, false},
                                         WholeTargetCase{"DiskFullNewProfile", ENOSPC, true},
                                         WholeTargetCase{"ReadOnlyNewProfile", EROFS, true}),
                         [](const testing::TestParamInfo<WholeTargetCase>& info) {
                             return info.param.name;
                         });

// A run stopped at its first change to the target holds it: a second run is refused with the
// first one's PID, a dry run goes on, and the first then finishes.
TEST_F(TargetFaultTest, ASecondRunIsRefusedWhileOneWrites) {
    for (const bool newProfile : {false, true}) {
        SCOPED_TRACE(newProfile ? "new profile" : "used directory");
        const fs::path into = newProfile ? temp.path() / "profile" : target;
        const std::vector<std::string> extra =
            newProfile ? std::vector<std::string>{"--target", "qbittorrent"}
                       : std::vector<std::string>{};
        std::vector<std::string> args = {"--source-dir", source.string(), "--target-dir",
                                         into.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const StartedProgram first =
            StartProgram(TM_BINARY, args, Injected(into, {{"STOP_AT", "1"}}));
        int status = 0;
        ASSERT_EQ(waitpid(first.pid, &status, WUNTRACED), first.pid);
        ASSERT_TRUE(WIFSTOPPED(status));

        const ProgramResult second = Run(into, extra, {});
        const fs::path locked = newProfile ? into.parent_path() : into;
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, "Error: another torrent-mover run is writing " + locked.string() +
                                  " (PID " + std::to_string(first.pid) + ")\n");
        std::vector<std::string> dryRun = extra;
        dryRun.push_back("--dry-run");
        EXPECT_EQ(Run(into, dryRun, {}).status, 0);

        kill(first.pid, SIGCONT);
        const ProgramResult finished = FinishProgram(first);
        EXPECT_EQ(finished.status, 0) << finished.err;
        EXPECT_EQ(Run(into, extra, {}).status, 0);
    }
}

// Links that someone else put into the target are never written through: a linked directory
// is refused, and with --no-backup a linked file is replaced, the link itself.
TEST_F(TargetFaultTest, LinksInTheTargetAreNotFollowed) {
    const fs::path outside = temp.path() / "outside";
    WriteFile(outside / "file", "outside");
    fs::create_symlink(outside / "file", target / "resume" / (id + ".resume"));
    const ProgramResult replaced = Run({"--no-backup"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(ReadFile(outside / "file"), "outside");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "resume" / (id + ".resume"))));
    for (const auto& [name, content] : Snapshot(target)) {
        EXPECT_EQ(name.find(".bak."), std::string::npos) << name;
    }

    fs::remove_all(target / "torrents");
    fs::create_directory_symlink(outside, target / "torrents");
    const auto before = Snapshot(target);
    const ProgramResult refused = Run();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: target: Unable to write into " + (target / "torrents").string() +
                               ": it is a symbolic link, which is not followed\n");
    EXPECT_EQ(Snapshot(outside), (Files{{"file", "outside"}}));
    EXPECT_EQ(Snapshot(target), before);
}

// What an earlier run left: removed, and counted, only when it is certainly one's.
struct LeftoverCase {
    std::string path;  // below the target; a trailing '/' makes a directory
    std::string made;  // "old", "new" (changed after the run starts), "link", "nobody"
    bool removed;
};

TEST_F(TargetFaultTest, LeftoversOfInterruptedRunsAreRemovedWhenTheyAreCertainlyOurs) {
    const std::string stamp = "20200101T000000";
    const std::vector<LeftoverCase> cases = {
        {"torrents/" + id + ".torrent.tmp." + stamp, "old", true},
        {"resume/" + id + ".resume.tmp." + stamp + ".045000.1", "old", true},
        {"torrents.tmp." + stamp + "/a.torrent", "old", true},
        {"torrents.tmp." + stamp + "/b.torrent", "old", true},
        {"resume.tmp." + stamp + "/", "old", true},  // an emptied stand-in: no file to count
        {"torrents/x.torrent.tmp." + stamp, "nobody", false},
        {"torrents/y.torrent.tmp." + stamp, "link", false},
        {"torrents/z.torrent.tmp." + stamp, "new", false},
        {"torrents/notes.tmp.txt", "old", false},
        {"resume.tmp.20200101T000001/deeper/x.resume", "old", false},
    };
    for (const LeftoverCase& c : cases) {
        const fs::path path = target / c.path;
        if (c.path.back() == '/') {
            fs::create_directories(path);
        } else if (c.made == "link") {
            fs::create_symlink("nowhere", path);
        } else {
            WriteFile(path, "left");
        }
        if (c.made == "nobody") {
            ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
    }
    // Everything was last changed long before the run, but for the one changed "after" it.
    for (const LeftoverCase& c : cases) {
        if (c.made != "link") {
            const std::time_t when = c.made == "new" ? std::time(nullptr) + 3600 : 1577836800;
            for (fs::path p = target / c.path; p != target; p = p.parent_path()) {
                if (p.filename() != "torrents" && p.filename() != "resume") {
                    fs::last_write_time(p, when);
                }
            }
        }
    }

    const ProgramResult dryRun = Run({"--dry-run"});
    EXPECT_EQ(dryRun.status, 0) << dryRun.err;
    std::vector<std::string> listed;
    for (const std::string& line : SplitLines(dryRun.out)) {
        if (StartsWith(line, "Would remove ")) {
            listed.push_back(line);
        }
    }
    EXPECT_EQ(listed.size(), 4u) << dryRun.out;  // two files and two stand-ins
    EXPECT_NE(SplitLines(dryRun.out)
                  .back()
                  .find("; would remove 4 temporary files of an interrupted run"),
              std::string::npos)
        << dryRun.out;

    const ProgramResult run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(SplitLines(run.out).back().find("; removed 4 temporary files of an interrupted run"),
              std::string::npos)
        << run.out;
    for (const LeftoverCase& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(target / c.path)), !c.removed) << c.path;
    }
}

}  // namespace
