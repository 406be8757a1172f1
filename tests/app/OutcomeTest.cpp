/*
 * Checks what a run prints, returns and leaves on disk, by running the built program on synthetic
 * directories. Each table case prepares the directories with its setUp, takes a snapshot of the
 * target, runs the program as the current user or as nobody, and then compares status, last line
 * and files. A second fixture starts processes named like torrent clients, and the real daemon
 * where it is installed, to check that a client using the target stops the run. Such processes are
 * visible to the whole machine, so a lock file keeps test processes running at the same time out
 * of each other's way.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/SyntheticDeluge.h"
#include "support/FileLock.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

// What a run says and leaves behind, case by case, as a user meets it: the built program on real
// directories, as root or as an ordinary user, with real processes in the way.

namespace {

// Follows the client's name in the message. The % stands for the PID, which is known only once the
// client has started.
const std::string kRunning =
    " is running (PID %): stop it first, or it overwrites the migrated files when it exits";

// A run as another user cannot tell the directory of a client of root's whose environment it
// may not read, and counts it as using its own directories. Test clients hold this lock shared
// while they live, and runs as another user take it exclusive, so that the test processes that
// ctest runs at once do not see each other's clients.
const char kClientsLock[] = "/tmp/tm-test-clients.lock";

// A process whose /proc/<pid>/comm is a client's name: a shell script of that name that waits
// on a pipe. Killed and reaped by its PID when the object goes.
class FakeClient {
public:
    // The kernel takes comm from the name of the executed script, not from the shell that
    // interprets it, so naming the file "deluged" is enough to look like deluged. The arguments
    // and environment given here are what /proc then shows for the process.
    FakeClient(const fs::path& dir, const std::string& name, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}) {
        const fs::path script = dir / name;
        WriteFile(script, "#!/bin/sh\nread line\n");
        fs::permissions(script, fs::owner_all | fs::group_read | fs::others_read);
        int fds[2];
        // Without a pipe the object stays inert: pid and writeEnd keep their -1, and the
        // destructor has nothing to kill or close.
        if (pipe(fds) != 0) {
            return;
        }
        std::vector<std::string> argv = {script.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            // The script's read waits on this pipe for as long as the parent keeps its write end
            // open, so the client lives without using processor time.
            dup2(fds[0], 0);
            // The child must give up its own copy of the write end, or the pipe would stay open
            // through the child itself and its read could not end when the parent is gone.
            close(fds[1]);
            // execve wants arrays of pointers closed by a null pointer. They point into argv and
            // envCopy, which therefore must not change once the pointers are taken.
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            // The environment is built from nothing but env and PATH. A HOME or TRANSMISSION_HOME
            // of the test process would otherwise reach the client and change which directory it
            // seems to use.
            std::vector<std::string> envCopy = env;
            envCopy.push_back("PATH=/usr/bin:/bin");
            for (auto& s : envCopy) e.push_back(s.data());
            e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            // Reached only if execve failed. _exit skips the exit handlers and buffered output
            // copied from the test process, which a plain exit would run a second time.
            _exit(127);
        }
        close(fds[0]);
        writeEnd = fds[1];
        // The kernel keeps at most 15 characters in comm, so "transmission-daemon" is waited for
        // as "transmission-da".
        WaitForComm(name.substr(0, 15));
    }
    // Killing alone would leave a zombie that still has its /proc entry; waitpid removes it, so
    // the next run cannot find this client.
    ~FakeClient() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (writeEnd >= 0) {
            close(writeEnd);
        }
    }
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    pid_t pid = -1;

private:
    // Taken before the constructor's body forks, and released only after the destructor's body has
    // reaped the process, so the client does not exist at any moment without the lock.
    const FileLock lock{kClientsLock, LOCK_SH};
    // Until the child has become the script (a bounded wait for readiness, not a timing check).
    void WaitForComm(const std::string& comm) {
        // Between fork and execve the child still bears the test program's name, and a run started
        // then would overlook it. The wait gives up silently after 5000 rounds of at least 1 ms;
        // the checks of the test then show the failure.
        for (int i = 0; i < 5000; ++i) {
            if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == comm + "\n") {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int writeEnd = -1;
};

struct Dirs {
    fs::path root, source, target;
};

struct Case {
    std::string name;
    std::function<void(const Dirs&)> setUp;
    std::vector<std::string> args;  // "{source}" and "{target}" stand for the directories
    bool asNobody;
    int status;
    std::string line;  // the last line of standard output, or with status 1 the error line
    bool migrated;     // the target fully migrated; else as it was before the run
    // Variables for this run alone. An empty optional is handed on as it is, while a text has its
    // placeholders filled first.
    std::map<std::string, std::optional<std::string>> env = {};
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Fills in all three placeholders wherever they occur. A key is searched for until none is left,
// so no directory's path may contain the key it replaces.
std::string Replace(std::string text, const Dirs& dirs) {
    for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{source}", dirs.source},
                                     {"{target}", dirs.target},
                                     {"{root}", dirs.root}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), value.string());
        }
    }
    return text;
}

void ThreeTorrents(const Dirs& dirs) {
    WriteDelugeDir(dirs.source, NumberedTorrents(3));
    MakeTransmissionDir(dirs.target);
}

void OneMetainfoMissing(const Dirs& dirs) {
    ThreeTorrents(dirs);
    // Torrent 1 remains in the state file, so the run knows about it, skips it and ends with
    // status 2.
    fs::remove(dirs.source / "state" / (NumberedTorrent(1).id + ".torrent"));
}

void ReadOnlyTarget(const Dirs& dirs) {
    ThreeTorrents(dirs);
    // Mode 0755 on the root lets another user enter and read the directories below it but not
    // write there. The refusal then comes from the target's own permissions and not from an
    // unreachable path.
    fs::permissions(dirs.root, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read |
                                   fs::others_exe);
}

// The source's torrents.state replaced by bytes.
std::function<void(const Dirs&)> StateFile(const std::string& bytes) {
    return [bytes](const Dirs& dirs) {
        ThreeTorrents(dirs);
        WriteFile(dirs.source / "state" / "torrents.state", bytes);
    };
}

void SettingsOnly(const Dirs& dirs) {
    WriteDelugeDir(dirs.source, NumberedTorrents(3));
    // Has neither torrents/ nor resume/. The settings file alone marks the directory as
    // Transmission's, so a real run must create both folders and a dry run must not.
    WriteFile(dirs.target / "settings.json", "{}");
}

// The target reached as the default directory under a configuration home ("xdg" or
// "home/.config"): the daemon's "transmission-daemon" or the desktop clients' "transmission".
std::function<void(const Dirs&)> DefaultUnder(const std::string& configHome,
                                              const std::string& name = "transmission-daemon") {
    return [configHome, name](const Dirs& dirs) {
        ThreeTorrents(dirs);
        fs::create_directories(dirs.root / configHome);
        // The default path is only a link to dirs.target, so the checks can look at the same
        // directory as in every other case, whichever way the program got there.
        fs::create_directory_symlink(dirs.target, dirs.root / configHome / name);
    };
}

const std::string kMoved3 = "Moved 3 torrents (0 magnets), skipped 0; backed up 0 files";

// Status 2 goes with torrents skipped, in a dry run as well, and status 1 with a refusal, whose
// text is expected on standard error. The two read-only cases expect the same error with and
// without --dry-run, so a rehearsal tells of the problem before the real run. Cases about default
// directories leave out --target-dir, name the client with --target and steer the search by
// environment variables.
const Case kCases[] = {
    {"AllMoved",
     ThreeTorrents,
     {"--source-dir", "{source}", "--target-dir", "{target}"},
     false,
     0,
     kMoved3,
     true},
    {"SomeSkipped",
     OneMetainfoMissing,
     {"--source-dir", "{source}", "--target-dir", "{target}"},
     false,
     2,
     "Moved 2 torrents (0 magnets), skipped 1; backed up 0 files",
     true},
    {"DryRun",
     OneMetainfoMissing,
     {"--source-dir", "{source}", "--target-dir", "{target}", "--dry-run"},
     false,
     2,
     "Would move 2 torrents (0 magnets), skip 1; back up 0 files",
     false},
    {"ReadOnlyTargetAsAUser",
     ReadOnlyTarget,
     {"--source-dir", "{source}", "--target-dir", "{target}"},
     true,
     1,
     "Error: target: Unable to write into {target}/torrents: Permission denied",
     false},
    {"DryRunSeesTheReadOnlyTarget",
     ReadOnlyTarget,
     {"--source-dir", "{source}", "--target-dir", "{target}", "--dry-run"},
     true,
     1,
     "Error: target: Unable to write into {target}/torrents: Permission denied",
     false},
    {"MissingSource",
     ThreeTorrents,
     {"--source-dir", "{root}/nowhere", "--target-dir", "{target}"},
     false,
     1,
     "Error: source directory \"{root}/nowhere\" does not exist",
     false},
    {"MissingTarget",
     ThreeTorrents,
     {"--source-dir", "{source}", "--target", "transmission", "--target-dir", "{root}/nowhere"},
     false,
     1,
     "Error: target directory \"{root}/nowhere\" does not exist",
     false},
    {"SourceIsAFile",
     ThreeTorrents,
     {"--source-dir", "{source}/state/torrents.state", "--target-dir", "{target}"},
     false,
     1,
     "Error: source directory \"{source}/state/torrents.state\" is not a directory",
     false},
    // A state file names itself; what concerns a side's directory names the side.
    {"UndecodableStateFile",
     StateFile("xx"),
     {"--source-dir", "{source}", "--target-dir", "{target}"},
     false,
     1,
     "Error: {source}/state/torrents.state: not a pickle: it starts with byte 0x78",
     false},
    {"StateFileOfAnotherLayout",
     StateFile("I7\n."),
     {"--source-dir", "{source}", "--target-dir", "{target}"},
     false,
     1,
     "Error: {source}/state/torrents.state: the top-level value is 7, not a dictionary",
     false},
    {"TargetOfAnotherClient",
     ThreeTorrents,
     {"--source-dir", "{source}", "--target", "transmission", "--target-dir", "{source}"},
     false,
     1,
     "Error: target: Bad Transmission configuration directory: \"{source}\": has no torrents/ "
     "and resume/, nor settings.json",
     false},
    {"UnknownClient",
     ThreeTorrents,
     {"--source-dir", "{source}", "--target", "vuze", "--target-dir", "{target}"},
     false,
     1,
     "Error: Unknown torrent client \"vuze\" for --target (known clients: Deluge, Transmission, "
     "qBittorrent, rTorrent)",
     false},
    {"DefaultTransmissionDirectoryGetsItsFolders",
     SettingsOnly,
     {"--source-dir", "{source}", "--target", "transmission"},
     false,
     0,
     kMoved3,
     true,
     {{"TRANSMISSION_HOME", "{target}"}}},
    {"DefaultUnderXdgConfigHome",
     DefaultUnder("xdg"),
     {"--source-dir", "{source}", "--target", "transmission"},
     false,
     0,
     kMoved3,
     true,
     {{"TRANSMISSION_HOME", std::nullopt}, {"XDG_CONFIG_HOME", "{root}/xdg"}}},
    {"DefaultUnderHome",
     DefaultUnder("home/.config"),
     {"--source-dir", "{source}", "--target", "transmission"},
     false,
     0,
     kMoved3,
     true,
     {{"TRANSMISSION_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"HOME", "{root}/home"}}},
    {"DesktopDefaultUnderXdgConfigHome",
     DefaultUnder("xdg", "transmission"),
     {"--source-dir", "{source}", "--target", "transmission"},
     false,
     0,
     kMoved3,
     true,
     {{"TRANSMISSION_HOME", std::nullopt}, {"XDG_CONFIG_HOME", "{root}/xdg"}}},
    {"DesktopDefaultUnderHome",
     DefaultUnder("home/.config", "transmission"),
     {"--source-dir", "{source}", "--target", "transmission"},
     false,
     0,
     kMoved3,
     true,
     {{"TRANSMISSION_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"HOME", "{root}/home"}}},
    {"DryRunCreatesNoFolders",
     SettingsOnly,
     {"--source-dir", "{source}", "--target", "transmission", "--dry-run"},
     false,
     0,
     "Would move 3 torrents (0 magnets), skip 0; back up 0 files",
     false,
     {{"TRANSMISSION_HOME", "{target}"}}},
};

class OutcomeTest : public testing::TestWithParam<Case> {
protected:
    OutcomeTest() : dirs{temp.path(), temp.path() / "deluge", temp.path() / "transmission"} {}

    ProgramResult Run(const std::vector<std::string>& args, bool asNobody,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
        std::vector<std::string> replaced;
        for (const std::string& arg : args) {
            replaced.push_back(Replace(arg, dirs));
        }
        ProgramOptions options;
        for (const auto& [name, value] : env) {
            // Only a present value has placeholders to fill; dereferencing an empty optional would
            // be undefined.
            options.env[name] = value ? std::optional<std::string>(Replace(*value, dirs)) : value;
        }
        if (!asNobody) {
            return RunProgram(TM_BINARY, replaced, options);
        }
        // setpriv takes its own options first, then the program to run and that program's
        // arguments, so all four words have to precede the existing list. Clearing the groups
        // keeps the run from holding on to access through a supplementary group of the caller.
        replaced.insert(replaced.begin(),
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TM_BINARY});
        // Waits until no test client is alive in any test process, then keeps new ones from
        // starting until the run is over: the lock goes only when this function returns.
        const FileLock alone(kClientsLock, LOCK_EX);
        return RunProgram("/usr/bin/setpriv", replaced, options);
    }

    // Every torrent's two files, and nothing left over.
    void ExpectMigrated(std::size_t torrents) {
        std::size_t files = 0;
        for (const auto& [name, content] : Snapshot(dirs.target)) {
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
            // Counts the files that belong to torrents: three torrents make 6. Backups and the
            // settings file planted by a test are left out, and any further file would break the
            // total.
            files += name.find(".bak.") == std::string::npos && name != "settings.json" ? 1 : 0;
        }
        EXPECT_EQ(files, 2 * torrents);
    }

    TempDir temp;
    Dirs dirs;
};

TEST_P(OutcomeTest, OneClearLineTheRightStatusAndAWholeTarget) {
    const Case& c = GetParam();
    c.setUp(dirs);
    const auto before = Snapshot(dirs.target);
    // The snapshot maps files to contents, so an empty torrents/ created by a dry run would not
    // show in it. Its existence is therefore noted separately.
    const bool hadFolders = fs::exists(dirs.target / "torrents");
    const ProgramResult result = Run(c.args, c.asNobody, c.env);
    // Takes back the access that ReadOnlyTarget may have opened, before the first check that could
    // leave the test early.
    fs::permissions(dirs.root, fs::owner_all);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::vector<std::string> out = SplitLines(result.out);
    if (c.status == 1) {
        EXPECT_EQ(result.err, Replace(c.line, dirs) + "\n");
    } else {
        EXPECT_EQ(result.err, "");
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), Replace(c.line, dirs));
    }
    // The synthetic torrents' data is on no disk: "No data: " lines on a dry run, and a note.
    const auto isDataLine = [](const std::string& line) {
        return line.rfind("No data: ", 0) == 0 || line.rfind("Note: ", 0) == 0;
    };
    // Lines other than the last must begin in one of the known ways. The last is recognised by its
    // address, not its text, because it was already compared in full above.
    for (const std::string& line : out) {
        EXPECT_TRUE(line.rfind("Source: ", 0) == 0 || line.rfind("Target: ", 0) == 0 ||
                    line.rfind("Skipped ", 0) == 0 || isDataLine(line) || &line == &out.back())
            << line;
        EXPECT_EQ(line.find("boost::"), std::string::npos) << line;
    }
    if (c.asNobody) {
        // Skips the Source and Target lines in front and the summary at the end. Writing i + 1 <
        // size() instead of subtracting keeps an empty output from wrapping around to a huge
        // unsigned bound.
        for (std::size_t i = 2; i + 1 < out.size(); ++i) {
            EXPECT_TRUE(out[i].find(": Permission denied") != std::string::npos ||
                        isDataLine(out[i]))
                << out[i];
        }
    }
    if (c.migrated) {
        // The status tells how many torrents to expect: 0 means all three, 2 means that the one
        // without metainfo was skipped.
        ExpectMigrated(c.status == 0 ? 3 : 2);
    } else {
        EXPECT_EQ(Snapshot(dirs.target), before);
        EXPECT_EQ(fs::exists(dirs.target / "torrents"), hadFolders);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutcomeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A client that uses the target, by its command line, its TRANSMISSION_HOME or its default
// directories, stops the run before anything is written; --force writes anyway and --dry-run only
// warns. Clients of other directories (other runs on this machine, too) do not count.
class RunningClientTest : public OutcomeTest {};

TEST_F(RunningClientTest, ARunningClientOfTheTargetStopsTheRun) {
    ThreeTorrents(dirs);
    const fs::path home = temp.path() / "home";
    const fs::path config = home / ".config" / "transmission-daemon";
    const fs::path desktop = home / ".config" / "transmission";
    // Both default directories exist under the same home, so a client that gives only HOME may be
    // using either, and each of them is tried as the target.
    MakeTransmissionDir(config);
    MakeTransmissionDir(desktop);
    TempDir other;
    // Each entry gives the client's name, how it points to its directory, and the target that the
    // run must then refuse. The options differ by client: -g or --config-dir, --profile, and -c.
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        fs::path target;
    } clients[] = {
        {"transmission-daemon", {"-f", "-g", dirs.target.string()}, {}, dirs.target},
        {"transmission-daemon", {"--config-dir=" + dirs.target.string()}, {}, dirs.target},
        {"transmission-daemon", {"-f"}, {"TRANSMISSION_HOME=" + dirs.target.string()}, dirs.target},
        {"transmission-daemon", {"-f"}, {"HOME=" + home.string()}, config},
        // Any Transmission program may use any of Transmission's default directories.
        {"transmission-daemon", {"-f"}, {"HOME=" + home.string()}, desktop},
        {"transmission-gtk", {}, {"HOME=" + home.string()}, config},
        {"transmission-qt", {}, {"XDG_CONFIG_HOME=" + (home / ".config").string()}, desktop},
        {"qbittorrent-nox", {"--profile=" + dirs.target.string()}, {}, dirs.target},
        {"deluged", {"-d", "-c", dirs.target.string()}, {}, dirs.target},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.name + " " + (client.args.empty() ? "" : client.args.back()) + " " +
                     client.target.string());
        // Has the name of a real client but a directory of its own. The message must give the PID
        // of the other process, so counting this one by mistake would fail the comparison.
        const FakeClient unrelated(other.path(), "transmission-daemon",
                                   {"-g", other.path().string()});
        // Lives for one round of the loop. Both clients are killed and reaped at its end, so no
        // client of one entry can stop the run of the next.
        const FakeClient running(temp.path(), client.name, client.args, client.env);
        const auto before = Snapshot(client.target);
        const std::string message = client.name + Replace(kRunning, dirs);
        // Cuts the message at the % and puts the PID there: "deluged is running (PID %): ..."
        // becomes "deluged is running (PID 4711): ..." for a process 4711.
        const std::string withPid = message.substr(0, message.find('%')) +
                                    std::to_string(running.pid) +
                                    message.substr(message.find('%') + 1);
        const std::vector<std::string> args = {"--source-dir", dirs.source.string(), "--target-dir",
                                               client.target.string()};
        const ProgramResult refused = Run(args, false);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "Error: " + withPid + "\n");
        EXPECT_EQ(Snapshot(client.target), before);

        std::vector<std::string> dry = args;
        dry.push_back("--dry-run");
        const ProgramResult warned = Run(dry, false);
        // A dry run writes nothing, so a running client is no obstacle; the same text comes as a
        // warning and the status stays 0.
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(warned.err, "Warning: " + withPid + "\n");
        EXPECT_EQ(Snapshot(client.target), before);
    }
    // Started after the loop, when the earlier clients are gone. The refused and dry runs have
    // left dirs.target empty, which is why the forced run can report 0 files backed up.
    const FakeClient running(temp.path(), "transmission-daemon", {"-g", dirs.target.string()});
    const ProgramResult forced =
        Run({"--source-dir", dirs.source.string(), "--target-dir", dirs.target.string(), "--force"},
            false);
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(SplitLines(forced.out).back(), kMoved3);
    ExpectMigrated(3);
}

// The real daemon, on a directory of its own, inside a network namespace of its own.
TEST_F(RunningClientTest, TheRealDaemonIsSeen) {
    if (!fs::exists("/usr/bin/transmission-daemon")) {
        GTEST_SKIP() << "no transmission-daemon";
    }
    ThreeTorrents(dirs);
    // Lets one test process at a time hold this lock while the real daemon runs. O_CLOEXEC keeps
    // the descriptor, and with it the lock, from being inherited by programs started below.
    const int lock = open("/tmp/tm-integration.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    flock(lock, LOCK_EX);
    // The real daemon counts as a client for runs as another user, just like the scripts of
    // FakeClient, so it needs the same shared lock.
    const FileLock clients(kClientsLock, LOCK_SH);
    // unshare replaces itself with the daemon instead of starting a child, so the PID returned
    // here is the daemon's own and can be compared with the one in the message.
    const StartedProgram daemon = StartProgram(
        "/usr/bin/unshare",
        {"--net", "--", "/usr/bin/transmission-daemon", "-f", "-g", dirs.target.string()});
    bool seen = false;
    for (int i = 0; i < 10000 && !seen; ++i) {  // until unshare has become the daemon
        // The name is cut to 15 characters by the kernel, and /proc ends it with a newline.
        seen = ReadFile("/proc/" + std::to_string(daemon.pid) + "/comm") == "transmission-da\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ProgramResult refused =
        Run({"--source-dir", dirs.source.string(), "--target-dir", dirs.target.string()}, false);
    // The daemon is stopped and the lock released before anything is asserted, as a failed ASSERT
    // leaves the function at once and would leave both behind.
    kill(daemon.pid, SIGKILL);
    FinishProgram(daemon);
    flock(lock, LOCK_UN);
    close(lock);
    // Checked before the refusal: had the daemon not come up, the messages below would fail
    // without telling why.
    ASSERT_TRUE(seen) << "the daemon did not start";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: transmission-daemon is running (PID " +
                               std::to_string(daemon.pid) +
                               "): stop it first, or it overwrites the migrated files when it "
                               "exits\n");
    // Looks only into torrents/, because the daemon itself may write other files into its
    // directory while it runs.
    EXPECT_TRUE(fs::is_empty(dirs.target / "torrents"));
}

}  // namespace
