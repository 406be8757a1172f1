/*
 * Runs the built program on a throwaway copy of a Deluge directory and compares the target
 * directory before and after. The fixture lays out the source and an empty Transmission directory,
 * Migrate runs the program and hands back its status and output, and Snapshot turns the target
 * into an ordered map from relative name to content. Two tests migrate once just to learn which
 * names a run writes, then put their own files at such names and run again. A good run ends with
 * status 2 here, not 0, because one torrent is always skipped.
 */
#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/SkipLine.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Migrates a copy of the Deluge 1.3 fixture with three good torrents and one whose metainfo is
// missing.
class Migration : public testing::Test {
protected:
    Migration() : source(temp.path() / "deluge"), target(temp.path() / "transmission") {
        fs::create_directories(source / "state");
        for (const auto& entry :
             fs::directory_iterator(fs::path(TM_TEST_DATA) / "deluge13" / "basic" / "state")) {
            fs::copy_file(entry.path(), source / "state" / entry.path().filename());
        }
        MakeTransmissionDir(target);
    }

    // Passes no --target, so the program has to recognise Transmission from the directory itself.
    // A test that spoils the directory's layout must name the client through extra.
    ProgramResult Migrate(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--source-dir", source.string(), "--target-dir",
                                         target.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(TM_BINARY, args);
    }

    // Must stay above the paths: members are initialised in declaration order, and both paths are
    // built from temp.path().
    TempDir temp;
    fs::path source, target;
};

TEST_F(Migration, WritesEveryReadableTorrentAndReportsTheOther) {
    const auto result = Migrate();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
    const auto lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0], "Source: Deluge (\"" + source.string() + "\")");
    EXPECT_EQ(lines[1], "Target: Transmission (\"" + target.string() + "\")");
    EXPECT_EQ(SkipReason(lines[2]).rfind("Unable to open for reading: ", 0), 0u) << lines[2];
    // alpha's and bundle's payload is on no disk; gamma's completion is unknown.
    EXPECT_EQ(lines[3], "Note: no data found at the save path (see --dry-run): 2 torrents");
    EXPECT_EQ(lines[4],
              "Moved 3 torrents (0 magnets), skipped 1; backed up 0 files; 1 needs \"Verify Local "
              "Data\"");

    const auto written = Snapshot(target);
    std::size_t torrents = 0;
    for (const auto& [name, content] : written) {
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
        EXPECT_EQ(name.find(".bak."), std::string::npos) << name;
        if (name.rfind("torrents/", 0) != 0) {
            continue;
        }
        // "torrents/<name>.<hash16>.torrent": the metainfo exactly as Deluge kept it.
        ++torrents;
        // For "torrents/alpha.0123456789abcdef.torrent" the stem is "alpha.0123456789abcdef", and
        // the part after its last dot is the hash. Searching from the right keeps dots within a
        // torrent's name harmless.
        const std::string stem = fs::path(name).stem().string();
        const std::string hash16 = stem.substr(stem.rfind('.') + 1);
        bool found = false;
        for (const auto& entry : fs::directory_iterator(source / "state")) {
            if (entry.path().filename().string().rfind(hash16, 0) == 0) {
                EXPECT_EQ(content, ReadFile(entry.path())) << name;
                found = true;
            }
        }
        EXPECT_TRUE(found) << name;
        EXPECT_EQ(written.count("resume/" + stem + ".resume"), 1u) << stem;
    }
    EXPECT_EQ(torrents, 3u);
    EXPECT_EQ(written.count("queue.json"), 1u);  // Deluge's queue, for Transmission 4
    // Three metainfo files, three resume files and queue.json; an eighth file would be a leftover.
    EXPECT_EQ(written.size(), 7u);
}

TEST_F(Migration, ReplacedFilesAreBackedUpUnlessNoBackup) {
    ASSERT_EQ(Migrate().status, 2);
    const auto first = Snapshot(target);
    for (const auto& [name, content] : first) {
        WriteFile(target / name, "old " + name);
    }

    ASSERT_EQ(Migrate().status, 2);
    auto second = Snapshot(target);
    // Each planted file now exists twice, as the new file and as its backup, so 7 names become 14.
    EXPECT_EQ(second.size(), 2 * first.size());
    for (const auto& [name, content] : first) {
        EXPECT_EQ(second[name], content) << name;
        // The backup's full name is not known here, so the ordered map is asked for the first name
        // at or after the prefix; the check below confirms that it really has the prefix.
        const auto backup = second.lower_bound(name + ".bak.");
        ASSERT_NE(backup, second.end());
        EXPECT_EQ(backup->first.rfind(name + ".bak.", 0), 0u) << backup->first;
        EXPECT_EQ(backup->second, "old " + name);
    }

    // Starts again from an empty target, or the backups of the second run would still be in the
    // snapshot compared below.
    fs::remove_all(target);
    MakeTransmissionDir(target);
    for (const auto& [name, content] : first) {
        WriteFile(target / name, "old " + name);
    }
    ASSERT_EQ(Migrate({"--no-backup"}).status, 2);
    EXPECT_EQ(Snapshot(target), first);
}

TEST_F(Migration, NothingIsWrittenIntoAnotherKindOfDirectory) {
    fs::remove_all(target / "resume");
    WriteFile(target / "resume", "a file, not a directory");
    const auto before = Snapshot(target);
    const auto result = Migrate({"--target", "transmission"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: target: Bad Transmission configuration directory: \"" +
                              target.string() +
                              "\": has no torrents/ and resume/, nor settings.json\n");
    EXPECT_EQ(Snapshot(target), before);
}

TEST_F(Migration, FailedCommitLeavesTheTargetAsItWas) {
    ASSERT_EQ(Migrate().status, 2);
    const auto names = Snapshot(target);
    fs::remove_all(target);
    MakeTransmissionDir(target);
    // An immutable file at one of the names to be committed makes Commit fail, whatever it has
    // replaced by then (root may rename anything else).
    const std::string blocked = names.rbegin()->first;
    WriteFile(target / blocked, "in the way");
    const std::string chattr = "chattr +i '" + (target / blocked).string() + "' 2>/dev/null";
    if (std::system(chattr.c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not supported here";
    }
    const auto before = Snapshot(target);

    const auto result = Migrate();
    // Lifts the flag before the first check, so that the file can be deleted again whatever the
    // checks find.
    std::system(("chattr -i '" + (target / blocked).string() + "'").c_str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err, "Error: Unable to replace: " + (target / blocked).string() +
                              ": Operation not permitted\n");
    EXPECT_EQ(Snapshot(target), before);
}

}  // namespace
