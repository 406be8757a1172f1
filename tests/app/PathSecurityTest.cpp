// Torrent ids, names and renamed paths read from the source are the only parts of the paths
// the program builds that come from files. Whatever they hold, the program reads only inside
// the source's "state" directory, writes only inside the target's "torrents" and "resume"
// directories, and refuses a torrent whose renamed paths would lead Transmission outside its
// download directory.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/SyntheticDeluge.h"
#include "support/RunProgram.h"
#include "support/SkipLine.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::string_literals;

// A torrent read from the source, and the line its refusal gives ("" for a torrent that is
// migrated).
struct HostileCase {
    SyntheticTorrent torrent;
    std::string failure;
};

SyntheticTorrent Named(unsigned index, const std::string& name) {
    SyntheticTorrent torrent = NumberedTorrent(index);
    torrent.name = name;
    torrent.id = InfoHash(torrent);
    return torrent;
}

SyntheticTorrent Renamed(unsigned index, const std::string& path) {
    SyntheticTorrent torrent = NumberedTorrent(index);
    torrent.mappedFiles = {path};
    return torrent;
}

SyntheticTorrent WithId(const std::string& id) {
    SyntheticTorrent torrent = NumberedTorrent(99);
    torrent.id = id;
    return torrent;
}

std::string BadId(const std::string& shown) {
    return "torrents.state: \"torrent_id\" is \"" + shown +
           "\", not an info-hash of 40 hexadecimal digits";
}

std::vector<HostileCase> Cases() {
    const std::string longName(300, 'n');
    const std::string renamedFailure = ": renamed file path leaves the download directory: \"";
    return {
        {WithId("../outside"), BadId("../outside")},
        {WithId("/abs"), BadId("/abs")},
        {WithId(".."), BadId("..")},
        {WithId("aa\0bb"s), BadId("aa\\x00bb")},
        {Renamed(6, "../escape.bin"),
         "Torrent " + NumberedTorrent(6).id + renamedFailure + "../escape.bin\""},
        {Renamed(7, "t7/../../../etc/x"),
         "Torrent " + NumberedTorrent(7).id + renamedFailure + "t7/../../../etc/x\""},
        {Renamed(8, "/etc/x"), "Torrent " + NumberedTorrent(8).id + renamedFailure + "/etc/x\""},
        {Renamed(9, "t9/a\0/../../x"s),
         "Torrent " + NumberedTorrent(9).id + renamedFailure + "t9/a\\x00/../../x\""},
        // Odd but harmless: the files are named after the info-hash alone, and a renamed path
        // stays inside the download directory.
        {Named(1, "a/b"), ""},
        {Named(2, "../../escape"), ""},
        {Named(3, "/abs"), ""},
        {Named(4, "a\0b"s), ""},
        {Named(5, longName), ""},
        {Named(10, ".."), ""},
        {Named(11, "a\\b"), ""},
        {Renamed(12, "t12-renamed/new name.bin"), ""},
    };
}

TEST(PathSecurityTest, NothingFromTheSourceLeadsOutsideTheDirectories) {
    TempDir temp;
    const fs::path source = temp.path() / "deluge";
    const fs::path target = temp.path() / "transmission";
    std::vector<SyntheticTorrent> torrents;
    std::multiset<std::string> expectedFailures;
    std::size_t migrated = 0;
    for (const HostileCase& c : Cases()) {
        torrents.push_back(c.torrent);
        if (c.failure.empty()) {
            ++migrated;
        } else {
            expectedFailures.insert(c.failure);
        }
    }
    // Writes among others "outside.torrent" beside "state", a valid metainfo file that the id
    // "../outside" names.
    WriteDelugeDir(source, torrents);
    MakeTransmissionDir(target);
    const auto before = Snapshot(temp.path());

    const ProgramResult result =
        RunProgram(TM_BINARY, {"--source-dir", source.string(), "--target-dir", target.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "");
    auto lines = SplitLines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    std::multiset<std::string> failures;
    EXPECT_EQ(lines.back().rfind("Moved ", 0), 0u) << lines.back();
    for (auto line = lines.begin() + 2; line + 1 < lines.end(); ++line) {
        if (line->rfind("Note: ", 0) != 0) {
            failures.insert(SkipReason(*line));
        }
    }
    EXPECT_EQ(failures, expectedFailures);

    std::size_t written = 0;
    for (const auto& [name, content] : Snapshot(temp.path())) {
        if (before.count(name) != 0) {
            EXPECT_EQ(content, before.at(name)) << name;
            continue;
        }
        const fs::path file(name);
        const std::string dir = file.parent_path().string();
        EXPECT_TRUE(dir == "transmission/torrents" || dir == "transmission/resume") << name;
        written += 1;
    }
    EXPECT_EQ(written, 2 * migrated);
}

}  // namespace
