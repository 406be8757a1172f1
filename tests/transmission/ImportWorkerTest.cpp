/*
 * Drives a single import worker over boxes from a fake iterator and checks the text it prints and
 * the order in which files are opened, closed, discarded and removed. The target directory is a
 * real temporary one, where legacy files can be planted, while the worker's own file calls go to a
 * fake provider that logs them as events and gives the contents back by path. Events pile up in a
 * provider, so a test that runs the worker several times takes a new provider for each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"
#include "support/RewrittenTorrent.h"
#include "support/SkipLine.h"
#include "support/TempDir.h"
#include "support/TransmissionWorker.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::string_literals;

// A 40-digit info-hash whose first 16 digits are n repeated.
std::string Hash(char n) {
    // 16 + 24 = 40 characters, so n has to be a hex digit itself for the result to pass as an
    // info-hash. Two values of n give hashes that differ in the first 16 digits, which is the part
    // that legacy file names carry.
    return std::string(16, n) + "0123456789abcdef01234567";
}

class ImportWorkerTest : public testing::Test {
protected:
    // The members are built before this body runs, so dir already exists on disk when its two
    // subdirectories are added.
    ImportWorkerTest() { MakeTransmissionDir(dir.path()); }

    // The text must match the path the target hands to the provider character for character, since
    // both the events and the contents are looked up by it.
    std::string TorrentPath(const std::string& stem) const {
        return (dir.path() / "torrents" / (stem + ".torrent")).string();
    }
    std::string ResumePath(const std::string& stem) const {
        return (dir.path() / "resume" / (stem + ".resume")).string();
    }

    // The four calls that write one torrent, in their required order.
    std::vector<std::string> WriteEvents(const std::string& stem) const {
        // An event is a verb, a space and the path. The torrent file is closed before the resume
        // file is opened.
        return {"open " + TorrentPath(stem), "close " + TorrentPath(stem),
                "open " + ResumePath(stem), "close " + ResumePath(stem)};
    }

    // Runs one worker over boxes and returns what it printed.
    std::string RunWorker(std::vector<Box> boxes, std::set<std::size_t> failures = {}) {
        // The failures are positions in boxes, counted from 0, at which the iterator fails in
        // place of giving a box.
        FakeBoxIterator iterator(std::move(boxes), std::move(failures));
        // The capture has to start before the worker does, because skipped torrents are reported
        // on standard output. Reading the captured text also ends the capture, so the next run can
        // start its own.
        testing::internal::CaptureStdout();
        TransmissionWorker(dir.path(), iterator, provider);
        return testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    FakeFileStreamProvider provider;
};

TEST_F(ImportWorkerTest, WritesTheTorrentAndThenTheResumeFileUnderTheInfoHash) {
    const Box box = MakeTorrentBox("example data", Hash('a'));
    // Empty output means that no torrent was skipped.
    EXPECT_EQ(RunWorker({box}), "");

    EXPECT_EQ(provider.Events(), WriteEvents(Hash('a')));
    const std::map<std::string, std::string> files = provider.Files();
    ASSERT_EQ(files.size(), 2u);
    // With its trackers unedited, the torrent file is the metainfo byte for byte.
    EXPECT_EQ(files.at(TorrentPath(Hash('a'))), box.metainfo);
    EXPECT_EQ(files.at(ResumePath(Hash('a'))), BuildResumeRecord(box));
}

// A magnet without metadata and a torrent whose trackers were edited get the rewritten
// ".torrent"; the resume file is the record in both cases.
TEST_F(ImportWorkerTest, MagnetsAndEditedTrackersGetTheRewrittenTorrentFile) {
    // The metainfo stays empty here, so the magnet link is the one source for the torrent file.
    Box magnet;
    magnet.infoHash = Hash('d');
    magnet.magnetUri = "magnet:?xt=urn:btih:" + Hash('d');
    magnet.name = "magnet";
    magnet.trackers = {{"http://t/"}};
    Box edited = MakeTorrentBox("edited", Hash('e'));
    edited.trackers = {{"http://t/"}};
    EXPECT_EQ(RunWorker({magnet, edited}), "");
    const std::map<std::string, std::string> files = provider.Files();
    for (const Box& box : {magnet, edited}) {
        // Stops the test with the box's name when the file is missing; at() below would throw
        // instead.
        ASSERT_EQ(files.count(TorrentPath(box.infoHash)), 1u) << box.name;
        EXPECT_EQ(files.at(TorrentPath(box.infoHash)), RewrittenTorrentFile(box).value());
        EXPECT_EQ(files.at(ResumePath(box.infoHash)), BuildResumeRecord(box));
    }
}

// Names and their bytes no longer matter to the file names; the info-hash alone does.
TEST_F(ImportWorkerTest, FileNamesComeFromTheInfoHashAlone) {
    // The hash goes in with capital letters, yet the paths expected below are in lower case.
    std::string upper = Hash('b');
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The s suffix keeps the bytes after the NUL, where a plain literal would end. The name of 300
    // bytes is longer than the 255 that common file systems allow, so a file name built from it
    // could not be created there.
    EXPECT_EQ(RunWorker({MakeTorrentBox("a/../b\0c"s, upper),
                         MakeTorrentBox(std::string(300, 'n'), Hash('c'))}),
              "");
    // One worker takes the boxes in turn, so the events of the second torrent follow those of the
    // first.
    std::vector<std::string> expected = WriteEvents(Hash('b'));
    const std::vector<std::string> second = WriteEvents(Hash('c'));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(provider.Events(), expected);
}

TEST_F(ImportWorkerTest, InfoHashMustBe40HexDigits) {
    // Each pair is a hash and the way the message quotes it. The first three have 16, 41 and 39
    // digits. The next three have the right length of 40 and fail by their characters alone:
    // "../../" is 6 characters plus 34 digits, and the line end is the 40th character, shown as
    // \x0A so that the message stays on one line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0123456789abcdef", "\"0123456789abcdef\""},
        {Hash('a') + "0", "\"" + Hash('a') + "0\""},
        {Hash('a').substr(0, 39), "\"" + Hash('a').substr(0, 39) + "\""},
        {Hash('a').substr(0, 38) + "xy", "\"" + Hash('a').substr(0, 38) + "xy\""},
        {"../../" + Hash('a').substr(6), "\"../../" + Hash('a').substr(6) + "\""},
        {std::string(39, 'a') + '\n', "\"" + std::string(39, 'a') + "\\x0A\""},
        {"", "\"\""},
    };
    for (const auto& [hash, shown] : cases) {
        FakeFileStreamProvider fresh;
        FakeBoxIterator iterator({MakeTorrentBox("t", hash)});
        testing::internal::CaptureStdout();
        TransmissionWorker(dir.path(), iterator, fresh);
        const std::string output = testing::internal::GetCapturedStdout();
        // The last character is the line end, which SkipReason would otherwise keep. On empty
        // output size() - 1 wraps round to a huge count, which substr accepts, so the comparison
        // fails without an exception.
        EXPECT_EQ(SkipReason(output.substr(0, output.size() - 1)),
                  "Info-hash is not 40 hexadecimal digits: " + shown)
            << output;
        // The hash is refused before either file is opened, so a bad one never reaches a path.
        EXPECT_TRUE(fresh.Events().empty()) << hash;
    }
}

// Finish() still runs after an empty list and must not cause an event either.
TEST_F(ImportWorkerTest, NoTorrentsWritesNothing) {
    EXPECT_EQ(RunWorker({}), "");
    EXPECT_TRUE(provider.Events().empty());
}

TEST_F(ImportWorkerTest, BrokenTorrentsAreReportedAndTheOthersWritten) {
    Box badBlockSize = MakeTorrentBox("bad size", Hash('b'));
    badBlockSize.blockSize = 16384 + 1;
    Box nothing = MakeTorrentBox("nothing", Hash('c'));
    // Without metainfo, and with no magnet link set, nothing is left to write a torrent file from.
    nothing.metainfo.clear();
    const std::string output =
        RunWorker({MakeTorrentBox("one", Hash('1')), badBlockSize, MakeTorrentBox("two", Hash('2')),
                   nothing, MakeTorrentBox("three", Hash('3')), MakeTorrentBox("x", Hash('4'))},
                  {5});
    // The lines come in the order of the boxes. Position 5 is the sixth box, "x"; as it could not
    // be read, its line has the number in place of a name and a hash.
    EXPECT_EQ(output, "Skipped bad size (" + Hash('b') +
                          "): Block size is not multiple of 16K\n"
                          "Skipped nothing (" +
                          Hash('c') +
                          "): Neither a .torrent file nor a magnet link\n"
                          "Skipped a torrent: Cannot read torrent 5\n");
    std::vector<std::string> expected;
    for (const char n : {'1', '2', '3'}) {
        const std::vector<std::string> events = WriteEvents(Hash(n));
        expected.insert(expected.end(), events.begin(), events.end());
    }
    EXPECT_EQ(provider.Events(), expected);  // nothing of the broken ones was opened
}

TEST_F(ImportWorkerTest, FailedResumeWithdrawsTheTorrentFileAndKeepsTheLegacyOnes) {
    // This goes to the real directory and not through the provider, so it leaves no event of its
    // own.
    WriteFile(dir.path() / "torrents" / ("one." + Hash('1').substr(0, 16) + ".torrent"), "old");
    provider.FailOpen(ResumePath(Hash('1')));
    const std::string output =
        RunWorker({MakeTorrentBox("one", Hash('1')), MakeTorrentBox("two", Hash('2'))});
    EXPECT_EQ(output, "Skipped one (" + Hash('1') +
                          "): Unable to open for writing: " + ResumePath(Hash('1')) + "\n");
    // The torrent file was already complete when the resume file failed to open, so it is
    // discarded afterwards. No "remove" event follows, which shows that the planted legacy file is
    // kept when the new copy fails.
    std::vector<std::string> expected = {"open " + TorrentPath(Hash('1')),
                                         "close " + TorrentPath(Hash('1')),
                                         "discard " + TorrentPath(Hash('1'))};
    const std::vector<std::string> two = WriteEvents(Hash('2'));
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(provider.Events(), expected);
    EXPECT_EQ(provider.Files().size(), 2u);
}

TEST_F(ImportWorkerTest, CutShortFilesAreWithdrawn) {
    // The cut comes once in the first file and once in the second, where a finished torrent file
    // has to be withdrawn too.
    for (const std::string& failing : {TorrentPath(Hash('1')), ResumePath(Hash('1'))}) {
        FakeFileStreamProvider fresh;
        fresh.FailWriteAfter(failing, 10);
        FakeBoxIterator iterator(
            {MakeTorrentBox("one", Hash('1')), MakeTorrentBox("two", Hash('2'))});
        testing::internal::CaptureStdout();
        TransmissionWorker(dir.path(), iterator, fresh);
        const std::string output = testing::internal::GetCapturedStdout();
        // Just the start is compared, so the wording of the write error is left open.
        EXPECT_EQ(output.rfind("Skipped one (" + Hash('1') + "): ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        std::set<std::string> files;
        for (const auto& file : fresh.Files()) {
            files.insert(file.first);
        }
        EXPECT_EQ(files, (std::set<std::string>{TorrentPath(Hash('2')), ResumePath(Hash('2'))}))
            << failing;
        for (const std::string& event : fresh.Events()) {
            EXPECT_EQ(event.rfind("discard-open", 0), std::string::npos) << event;
        }
    }
}

// Every other file Transmission would take for the same torrent goes, staged once after the new
// ones are written; files of other torrents and files that only look alike stay.
TEST_F(ImportWorkerTest, LegacyFilesOfTheTorrentAreRemovedOnce) {
    const std::string hash = Hash('a');
    const std::string hash16 = hash.substr(0, 16);
    std::string upper16 = hash16;
    std::transform(upper16.begin(), upper16.end(), upper16.begin(), ::toupper);
    const fs::path torrents = dir.path() / "torrents";
    const fs::path resume = dir.path() / "resume";
    // The accepted forms are any name, even an empty one, then a dot and the first 16 digits in
    // either case, with the extension that belongs to the directory, and the full hash with
    // ".magnet".
    const std::set<fs::path> legacy = {
        torrents / ("name." + hash16 + ".torrent"),
        torrents / ("other name." + upper16 + ".torrent"),
        torrents / ("." + hash16 + ".torrent"),
        torrents / (hash + ".magnet"),
        resume / ("name." + hash16 + ".resume"),
        resume / ("n\xC3\xA4me.with.dots." + hash16 + ".resume"),
    };
    // Each of these misses by one detail, such as another hash, a different 16th digit, a backup
    // suffix, no dot before the digits, the extension of the other directory, or 15 digits and an
    // "x".
    const std::vector<fs::path> unrelated = {
        torrents / ("name." + Hash('b').substr(0, 16) + ".torrent"),
        torrents / (Hash('b') + ".magnet"),
        torrents / (hash16.substr(0, 15) + "0" + hash.substr(16) + ".magnet"),
        torrents / ("name." + hash16 + ".torrent.bak.20261220T153012"),
        torrents / ("name" + hash16 + ".torrent"),
        torrents / ("name." + hash16 + ".resume"),
        resume / ("name." + hash16 + ".torrent"),
        torrents / (hash16 + ".torrent"),
        torrents / ("name." + hash16.substr(1) + "x.torrent"),
    };
    for (const fs::path& file : legacy) {
        WriteFile(file, "old");
    }
    for (const fs::path& file : unrelated) {
        WriteFile(file, "old");
    }
    // A directory with a matching name has to stay, as it is not a file.
    fs::create_directories(torrents / ("directory." + hash16 + ".torrent"));

    // Shares the hash of the two good boxes after it, so one failure must not stop the legacy
    // files from going once a later copy is written.
    Box failing = MakeTorrentBox("again", hash);
    failing.blockSize = 1;
    EXPECT_EQ(RunWorker({failing, MakeTorrentBox("new name", hash), MakeTorrentBox("again", hash)})
                  .rfind("Skipped again (" + hash + "): Block size", 0),
              0u);

    const std::vector<std::string> events = provider.Events();
    // Two torrents of 4 events and 6 legacy files make 14. The exact count matters twice: it keeps
    // the iterator arithmetic below in range, and together with the comparison of the sets it
    // rules out a file removed twice.
    ASSERT_EQ(events.size(), 4 + 4 + legacy.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4), WriteEvents(hash));
    EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.begin() + 8), WriteEvents(hash));
    std::set<fs::path> removed;
    // The removals are gathered in a set because their order is not part of what is checked.
    // "remove " has 7 characters, and the path follows.
    for (auto event = events.begin() + 8; event != events.end(); ++event) {
        ASSERT_EQ(event->rfind("remove ", 0), 0u) << *event;
        removed.insert(event->substr(7));
    }
    EXPECT_EQ(removed, legacy);
}

}  // namespace
