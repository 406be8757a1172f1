#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "support/FileLock.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

// A dry run is a preview of the real one: the built program, on the directories the real clients
// wrote (tests/data), first with --dry-run and then without, into the same target with the same
// payload. The dry run must leave both as they were, byte for byte, and say what the real run
// then does: the same lines (but for the ones only a dry run prints), the same summary in its
// own words, the same report but for "dry_run", and every step it lists made.

namespace {

const fs::path kData = TM_TEST_DATA;

// A client's directory of tests/data: the one to migrate from, or what a target holds before.
struct Fixture {
    std::string client;
    std::string set;   // "transmission41": its save paths are under /tmp/tm-fixtures/<set>-data
    std::string dir;   // inside tests/data/<set>
    std::string data;  // its payload, inside tests/data
};

const Fixture kDeluge2{"Deluge", "deluge2", "", "deluge2-payload"};
const Fixture kDeluge22{"Deluge", "deluge2.2", "", "deluge2.2-payload"};
const Fixture kTransmission300{"Transmission", "transmission300", "config",
                               "transmission300/payload"};
const Fixture kTransmission41{"Transmission", "transmission41", "config", "transmission41/payload"};
const Fixture kQBittorrent452{"qBittorrent", "qbittorrent452-sqlite", "profile",
                              "qbittorrent452-sqlite/payload"};
const Fixture kQBittorrent510{"qBittorrent", "qbittorrent510", "profile", "qbittorrent510/payload"};
const Fixture kRTorrent{"rTorrent", "rtorrent098", "session", "rtorrent098/payload"};

// How the target directory is before the runs.
enum class Before {
    Missing,   // not there (a new qBittorrent profile)
    Empty,     // an empty directory (Transmission's with its two folders)
    Holding,   // a copy of the target client's fixture, with torrents of its own
    Migrated,  // the source migrated into it once already: every file is replaced
};

struct Case {
    std::string name;
    Fixture source;
    std::string target;
    Before before;
    std::optional<Fixture> held = std::nullopt;  // what Holding copies
    std::string leftoverIn = "";  // a folder of the target with a file an interrupted run left
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"DelugeIntoTransmission", kDeluge2, "Transmission", Before::Empty},
    {"DelugeIntoQBittorrent", kDeluge2, "qBittorrent", Before::Missing},
    {"DelugeIntoRTorrent", kDeluge22, "rTorrent", Before::Holding, kRTorrent},
    {"DelugeIntoTransmissionAgain", kDeluge22, "Transmission", Before::Migrated},
    {"TransmissionIntoDeluge", kTransmission41, "Deluge", Before::Empty},
    {"TransmissionIntoDelugeWithTorrents", kTransmission300, "Deluge", Before::Holding, kDeluge22,
     "state"},
    {"TransmissionIntoQBittorrent", kTransmission41, "qBittorrent", Before::Holding,
     kQBittorrent510},
    {"TransmissionIntoRTorrent", kTransmission41, "rTorrent", Before::Empty},
    {"QBittorrentIntoDeluge", kQBittorrent510, "Deluge", Before::Migrated},
    {"QBittorrentIntoTransmission", kQBittorrent452, "Transmission", Before::Holding,
     kTransmission41, "resume"},
    {"QBittorrentIntoRTorrent", kQBittorrent510, "rTorrent", Before::Empty},
    {"RTorrentIntoDeluge", kRTorrent, "Deluge", Before::Holding, kDeluge2},
    {"RTorrentIntoTransmission", kRTorrent, "Transmission", Before::Empty},
    {"RTorrentIntoQBittorrent", kRTorrent, "qBittorrent", Before::Migrated},
};

// Every entry below dir: a regular file with its content, a directory as "<path>/".
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> entries = Snapshot(dir);
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (fs::is_directory(it->symlink_status())) {
            entries[fs::relative(it->path(), dir).string() + "/"] = "";
        }
    }
    return entries;
}

bool IsSummary(const std::string& line) {
    return line.rfind("Moved ", 0) == 0 && line.find(" torrents (") != std::string::npos;
}

// A dry run's summary in the real run's words.
std::string InRealWords(std::string line) {
    static const std::pair<std::regex, std::string> kWords[] = {
        {std::regex("^Would move "), "Moved "},       {std::regex(", skip "), ", skipped "},
        {std::regex("; back up "), "; backed up "},   {std::regex("; 1 would need "), "; 1 needs "},
        {std::regex(" would need "), " need "},       {std::regex("would rename "), "renamed "},
        {std::regex("(would )?create "), "created "}, {std::regex("would remove "), "removed "},
    };
    for (const auto& [words, real] : kWords) {
        line = std::regex_replace(line, words, real);
    }
    return line;
}

// The lines both runs print, in order: the workers print theirs in any order.
std::vector<std::string> SharedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> shared;
    for (const std::string& line : lines) {
        const bool dryOnly =
            line.rfind("Would ", 0) == 0 || line.rfind("/tmp/tm-fixtures/", 0) == 0;
        if (!dryOnly && !IsSummary(line)) {
            shared.push_back(line);
        }
    }
    std::sort(shared.begin(), shared.end());
    return shared;
}

// The report's torrent lines, sorted, and its totals line parsed.
std::pair<std::vector<std::string>, Json::Value> ReadReport(const fs::path& file) {
    std::vector<std::string> lines = SplitLines(ReadFile(file));
    Json::Value totals;
    if (!lines.empty()) {
        std::istringstream in(lines.back());
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &totals, &errors));
        lines.pop_back();
    }
    std::sort(lines.begin(), lines.end());
    return {lines, totals};
}

class DryRunTest : public testing::TestWithParam<Case> {
protected:
    DryRunTest()
        : source(temp.path() / "source"),
          target(temp.path() / "target"),
          payload(temp.path() / "payload") {}

    void SetUp() override {
        const Case& c = GetParam();
        fs::copy(kData / c.source.set / c.source.dir, source, fs::copy_options::recursive);
        fs::copy(kData / c.source.data, payload, fs::copy_options::recursive);
        if (c.before == Before::Holding) {
            fs::copy(kData / c.held->set / c.held->dir, target, fs::copy_options::recursive);
        } else if (c.before != Before::Missing) {
            fs::create_directories(target);
            if (c.target == "Transmission") {
                MakeTransmissionDir(target);
            }
        }
        if (c.before == Before::Migrated) {
            const ProgramResult first = Migrate({});
            ASSERT_NE(first.status, 1) << first.err;
        }
        if (!c.leftoverIn.empty()) {
            WriteFile(target / c.leftoverIn / "left.tmp.20200101T000000", "left by a killed run");
        }
    }

    ProgramResult Migrate(const std::vector<std::string>& extra) {
        const Case& c = GetParam();
        std::vector<std::string> args = {
            "--source",     c.source.client,
            "--source-dir", source.string(),
            "--target",     c.target,
            "--target-dir", target.string(),
            "--map-path",   "/tmp/tm-fixtures/" + c.source.set + "-data=" + payload.string(),
            "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(TM_BINARY, args);
    }

    // The sources look at their own save paths (/tmp/tm-fixtures/<set>-data), which the
    // integration tests change while they hold this lock: held shared, they wait.
    const FileLock lock{"/tmp/tm-integration.lock", LOCK_SH};
    TempDir temp;
    fs::path source, target, payload;
};

TEST_P(DryRunTest, SaysWhatTheRealRunDoesAndWritesNothing) {
    const bool existed = fs::exists(target);
    const auto targetBefore = existed ? Tree(target) : std::map<std::string, std::string>();
    const auto payloadBefore = Tree(payload);
    const fs::path dryReport = temp.path() / "dry.jsonl";
    const fs::path realReport = temp.path() / "real.jsonl";

    const ProgramResult dry = Migrate({"--dry-run", "--report", dryReport.string()});
    ASSERT_NE(dry.status, 1) << dry.err;
    ASSERT_EQ(fs::exists(target), existed);
    if (existed) {
        EXPECT_EQ(Tree(target), targetBefore);
    }
    EXPECT_EQ(Tree(payload), payloadBefore);

    const ProgramResult real = Migrate({"--report", realReport.string()});
    ASSERT_NE(real.status, 1) << real.err;
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.err, real.err);

    const std::vector<std::string> dryLines = SplitLines(dry.out);
    const std::vector<std::string> realLines = SplitLines(real.out);
    ASSERT_FALSE(dryLines.empty());
    ASSERT_FALSE(realLines.empty());
    EXPECT_EQ(InRealWords(dryLines.back()), realLines.back()) << dry.out;
    EXPECT_EQ(SharedLines(dryLines), SharedLines(realLines)) << dry.out << real.out;
    // Each step the dry run lists is made: a leftover it would remove is gone.
    EXPECT_EQ(dry.out.find("Would remove ") != std::string::npos, !GetParam().leftoverIn.empty());
    for (const std::string& line : dryLines) {
        static const std::regex kRemove("^Would remove (.*), left by an interrupted run$");
        std::smatch removed;
        if (std::regex_match(line, removed, kRemove)) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(removed[1].str()))) << line;
        }
    }

    const auto [dryTorrents, dryTotals] = ReadReport(dryReport);
    const auto [realTorrents, realTotals] = ReadReport(realReport);
    EXPECT_FALSE(realTorrents.empty());
    EXPECT_EQ(dryTorrents, realTorrents);
    EXPECT_EQ(dryTotals["totals"], realTotals["totals"]);
    EXPECT_EQ(dryTotals["dry_run"], true);
    EXPECT_EQ(realTotals["dry_run"], false);
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, DryRunTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
