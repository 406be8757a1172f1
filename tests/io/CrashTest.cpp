// The built program stopped, killed or failed at its Nth file-system change by the fault
// injector that the tests preload into it (tests/faultinject/FaultInjector.c), on used and new
// Transmission directories, qBittorrent profiles and Deluge directories. Whatever call a kill
// interrupts, the target's files are old or new as a whole, no torrent file is final before the
// file it must follow, and a second run completes the migration as one uninterrupted run does,
// removing whatever the killed run left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/SyntheticDeluge.h"
#include "faultinject/FaultInjection.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;
using Files = std::map<std::string, std::string>;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The files that are neither temporary nor backups.
Files Final(const Files& files) {
    Files final;
    for (const auto& [name, content] : files) {
        if (!Contains(name, ".tmp.") && !Contains(name, ".bak.")) {
            final[name] = content;
        }
    }
    return final;
}

// Every entry below dir, directories too, whose name holds ".tmp.".
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) {
        return found;
    }
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (Contains(it->path().filename().string(), ".tmp.")) {
            found.push_back(fs::relative(it->path(), dir).string());
        }
    }
    return found;
}

std::size_t TemporaryFiles(const Files& files) {
    std::size_t count = 0;
    for (const auto& [name, content] : files) {
        count += Contains(name, ".tmp.") ? 1 : 0;
    }
    return count;
}

// One kind of target: how it is made, how the program is pointed at it, and the pairs of files
// whose order the commit keeps (the first of a pair never final before the second).
struct TargetKind {
    std::string name;
    bool used;  // holds old files of some of the torrents, else new (empty or not there at all)
    std::vector<std::string> arguments;
    std::function<std::vector<std::pair<std::string, std::string>>(const SyntheticTorrent&)> pairs;
    // The source is a Transmission directory, made from the Deluge one (the target is Deluge).
    bool fromTransmission = false;
};

void PrintTo(const TargetKind& kind, std::ostream* out) {
    *out << kind.name;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A torrent's files in a Transmission directory: the torrent only after its resume file.
Pairs TransmissionPairs(const SyntheticTorrent& t) {
    return {{"torrents/" + t.id + ".torrent", "resume/" + t.id + ".resume"}};
}

// ... and in a qBittorrent profile: the fast-resume file only after the torrent.
Pairs QBittorrentPairs(const SyntheticTorrent& t) {
    const std::string backup = "qBittorrent/data/BT_backup/";
    return {{backup + t.id + ".fastresume", backup + t.id + ".torrent"}};
}

// ... and in a Deluge directory: the state only after the resume data, which comes after every
// torrent's ".torrent" (a state naming a torrent without one loses it).
Pairs DelugePairs(const SyntheticTorrent& t) {
    return {{"state/torrents.state", "state/torrents.fastresume"},
            {"state/torrents.fastresume", "state/" + t.id + ".torrent"}};
}

const std::vector<std::string> kQBittorrent = {"--target", "qbittorrent"};
const std::vector<std::string> kDeluge = {"--target", "deluge"};

const TargetKind kKinds[] = {
    {"UsedTransmission", true, {}, TransmissionPairs},
    {"NewTransmission", false, {}, TransmissionPairs},
    {"UsedQBittorrent", true, kQBittorrent, QBittorrentPairs},
    {"NewQBittorrent", false, kQBittorrent, QBittorrentPairs},
    {"UsedDeluge", true, kDeluge, DelugePairs, true},
    {"NewDeluge", false, kDeluge, DelugePairs, true},
};

class CrashTest : public testing::TestWithParam<TargetKind> {
protected:
    CrashTest()
        : deluge(temp.path() / "deluge"),
          source(GetParam().fromTransmission ? temp.path() / "transmission" : deluge),
          initial(temp.path() / "initial") {
        const TargetKind& kind = GetParam();
        const std::vector<SyntheticTorrent> all = NumberedTorrents(5);
        if (kind.arguments.empty()) {
            MakeTransmissionDir(initial);
        }
        if (kind.used) {
            WriteSource({all[0], all[1], all[2]});
            EXPECT_EQ(Run(initial).status, 0);
            if (kind.fromTransmission) {  // Deluge's state must stay one it can merge into
                WriteFile(initial / "state" / "torrents.state.bak", "old stale state");
                WriteFile(initial / "state" / "torrents.fastresume.bak", "old stale resume");
            }
            for (const auto& [name, content] : Snapshot(initial)) {
                if (!kind.fromTransmission) {
                    WriteFile(initial / name, "old " + name);
                }
            }
            if (kind.arguments.empty()) {  // a copy of torrent 3 as Transmission 2 named it
                WriteFile(initial / "torrents" / ("t3." + all[3].id.substr(0, 16) + ".torrent"),
                          "old legacy");
            }
        }
        WriteSource(all);
        torrents = all;
        reference = Copy("reference");
        EXPECT_EQ(Run(reference).status, 0);
        referenceFiles = Snapshot(reference);
        initialFiles = Exists(initial) ? Snapshot(initial) : Files();
    }

    static bool Exists(const fs::path& path) { return fs::exists(path); }

    // The source holding torrents: the Deluge directory, or the Transmission one made from it.
    void WriteSource(const std::vector<SyntheticTorrent>& holding) {
        WriteDelugeDir(deluge, holding);
        if (GetParam().fromTransmission) {
            fs::remove_all(source);
            MakeTransmissionDir(source);
            EXPECT_EQ(RunProgram(TM_BINARY,
                                 {"--source-dir", deluge.string(), "--target-dir", source.string()})
                          .status,
                      0);
        }
    }

    // A fresh copy of the initial target (none when the target is a profile to be made).
    fs::path Copy(const std::string& name) {
        const fs::path dir = temp.path() / name;
        if (Exists(initial)) {
            fs::create_directories(dir);
            for (fs::recursive_directory_iterator it(initial), end; it != end; ++it) {
                const fs::path to = dir / fs::relative(it->path(), initial);
                if (fs::is_directory(it->path())) {
                    fs::create_directories(to);
                } else {
                    fs::copy_file(it->path(), to);
                }
            }
        }
        return dir;
    }

    ProgramResult Run(const fs::path& target, const ProgramOptions& options = {}) {
        std::vector<std::string> args = {"--source-dir", source.string(), "--target-dir",
                                         target.string()};
        args.insert(args.end(), GetParam().arguments.begin(), GetParam().arguments.end());
        return RunProgram(TM_BINARY, args, options);
    }

    // The number of file-system changes a whole run makes to a copy of the target.
    long CountCalls() {
        const fs::path target = Copy("count");
        const fs::path log = temp.path() / "count.log";
        EXPECT_EQ(Run(target, Injected(target, {{"LOG", log.string()}})).status, 0);
        return static_cast<long>(SplitLines(ReadFile(log)).size());
    }

    // What a run interrupted at any point may leave: every file old or new as a whole, each
    // backup the old file, no old file lost, and no file final before the one it follows.
    void CheckInterrupted(const Files& now) {
        for (const auto& [name, content] : now) {
            const auto backup = name.rfind(".bak.");  // "x.bak.bak.<stamp>" backs up "x.bak"
            if (backup != std::string::npos) {
                EXPECT_EQ(content, FileAt(initialFiles, name.substr(0, backup))) << name;
            } else if (!Contains(name, ".tmp.")) {
                EXPECT_TRUE(content == FileAt(referenceFiles, name) ||
                            content == FileAt(initialFiles, name))
                    << name << " holds " << content.size() << " bytes of neither version";
            }
        }
        for (const auto& [name, content] : initialFiles) {
            if (FileAt(now, name) == content || FileAt(now, name) == FileAt(referenceFiles, name)) {
                continue;
            }
            const auto backup = now.lower_bound(name + ".bak.");
            EXPECT_TRUE(backup != now.end() && StartsWith(backup->first, name + ".bak."))
                << name << " is lost";
        }
        for (const SyntheticTorrent& torrent : torrents) {
            for (const auto& [later, earlier] : GetParam().pairs(torrent)) {
                if (FileAt(now, later) == FileAt(referenceFiles, later)) {
                    EXPECT_EQ(FileAt(now, earlier), FileAt(referenceFiles, earlier))
                        << later << " is final before " << earlier;
                }
            }
        }
    }

    TempDir temp;
    fs::path deluge, source, initial, reference;
    std::vector<SyntheticTorrent> torrents;
    Files referenceFiles, initialFiles;
};

TEST_P(CrashTest, AKillAtAnyChangeLeavesTheTargetWholeAndASecondRunCompletesIt) {
    const long calls = CountCalls();
    ASSERT_GT(calls, 4);
    for (long n = 1; n <= calls + 1; ++n) {
        SCOPED_TRACE("killed at change " + std::to_string(n) + " of " + std::to_string(calls));
        const fs::path target = Copy("kill" + std::to_string(n));
        const ProgramResult killed =
            Run(target, Injected(target, {{"KILL_AT", std::to_string(n)}}));
        EXPECT_TRUE(killed.signal == SIGKILL || (killed.status == 0 && n > calls))
            << killed.status << " " << killed.err;
        const Files left = Exists(target) ? Snapshot(target) : Files();
        CheckInterrupted(left);

        const ProgramResult second = Run(target);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(Final(Snapshot(target)), Final(referenceFiles));
        EXPECT_EQ(Temporaries(target), std::vector<std::string>());
        const std::size_t leftTemporaries = TemporaryFiles(left);
        const std::vector<std::string> lines = SplitLines(second.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Contains(lines.back(),
                           "; removed " + std::to_string(leftTemporaries) + " temporary file"),
                  leftTemporaries != 0)
            << lines.back();
        fs::remove_all(target);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CrashTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<TargetKind>& info) {
                             return info.param.name;
                         });

}  // namespace
