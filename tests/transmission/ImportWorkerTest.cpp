#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/BencodeCodec.h"
#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"
#include "support/SkipLine.h"
#include "support/TransmissionWorker.h"
#include "transmission/ResumeRecord.h"

namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

std::string Bencoded(const Json::Value& value) {
    std::ostringstream out;
    BencodeCodec().Encode(out, value);
    return out.str();
}

std::string TorrentPath(const std::string& stem) {
    return "cfg/torrents/" + stem + ".torrent";
}
std::string ResumePath(const std::string& stem) {
    return "cfg/resume/" + stem + ".resume";
}

// The four calls that write one torrent, in their required order.
std::vector<std::string> WriteEvents(const std::string& stem) {
    return {"open " + TorrentPath(stem), "close " + TorrentPath(stem), "open " + ResumePath(stem),
            "close " + ResumePath(stem)};
}

// Runs one worker over boxes and returns what it printed.
std::string RunWorker(std::vector<Box> boxes, FakeFileStreamProvider& provider,
                      std::set<std::size_t> failures = {}) {
    FakeBoxIterator iterator(std::move(boxes), std::move(failures));
    testing::internal::CaptureStdout();
    TransmissionWorker("cfg", iterator, provider);
    return testing::internal::GetCapturedStdout();
}

TEST(ImportWorkerTest, WritesTheTorrentAndThenTheResumeFile) {
    FakeFileStreamProvider provider;
    const Box box = MakeTorrentBox("example data", kHash);
    EXPECT_EQ(RunWorker({box}, provider), "");

    const std::string stem = "example data.0123456789abcdef";
    EXPECT_EQ(provider.Events(), WriteEvents(stem));
    const std::map<std::string, std::string> files = provider.Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(TorrentPath(stem)),
              "d4:infod6:lengthi5e4:name12:example data12:piece lengthi16384eee");
    EXPECT_EQ(files.at(ResumePath(stem)), Bencoded(BuildResumeRecord(box)));
}

TEST(ImportWorkerTest, ShortInfoHashIsUsedWhole) {
    FakeFileStreamProvider provider;
    RunWorker({MakeTorrentBox("x", "abc")}, provider);
    EXPECT_EQ(provider.Events(), WriteEvents("x.abc"));
}

TEST(ImportWorkerTest, NoTorrentsWritesNothing) {
    FakeFileStreamProvider provider;
    EXPECT_EQ(RunWorker({}, provider), "");
    EXPECT_TRUE(provider.Events().empty());
}

TEST(ImportWorkerTest, BrokenTorrentsAreReportedAndTheOthersWritten) {
    Box badBlockSize = MakeTorrentBox("bad size", kHash);
    badBlockSize.blockSize = 16384 + 1;
    Box noName = MakeTorrentBox("", "fedcba9876543210");
    Box slash = MakeTorrentBox("a/b", kHash);
    FakeFileStreamProvider provider;
    const std::string output = RunWorker({MakeTorrentBox("one", "1111111111111111"), badBlockSize,
                                          MakeTorrentBox("two", "2222222222222222"), noName,
                                          MakeTorrentBox("three", "3333333333333333"), slash,
                                          MakeTorrentBox("four", "4444444444444444")},
                                         provider, {6});
    EXPECT_EQ(output, "Skipped bad size (" + kHash +
                          "): Block size is not multiple of 16K\n"
                          "Skipped fedcba9876543210: Torrent name is not a single file name: "
                          "\".fedcba9876543210\"\n"
                          "Skipped a/b (" +
                          kHash +
                          "): Torrent name is not a single file name: "
                          "\"a/b.0123456789abcdef\"\n"
                          "Skipped a torrent: Cannot read torrent 6\n");
    std::vector<std::string> expected;
    for (const std::string stem :
         {"one.1111111111111111", "two.2222222222222222", "three.3333333333333333"}) {
        const std::vector<std::string> events = WriteEvents(stem);
        expected.insert(expected.end(), events.begin(), events.end());
    }
    EXPECT_EQ(provider.Events(), expected);  // nothing of the broken ones was opened
}

TEST(ImportWorkerTest, FailedResumeWithdrawsTheTorrentFile) {
    FakeFileStreamProvider provider;
    provider.FailOpen(ResumePath("one.1111111111111111"));
    const std::string output = RunWorker(
        {MakeTorrentBox("one", "1111111111111111"), MakeTorrentBox("two", "2222222222222222")},
        provider);
    EXPECT_EQ(output, "Skipped one (1111111111111111): Unable to open for writing: " +
                          ResumePath("one.1111111111111111") + "\n");
    std::vector<std::string> expected = {"open " + TorrentPath("one.1111111111111111"),
                                         "close " + TorrentPath("one.1111111111111111"),
                                         "discard " + TorrentPath("one.1111111111111111")};
    const std::vector<std::string> two = WriteEvents("two.2222222222222222");
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(provider.Events(), expected);
    EXPECT_EQ(provider.Files().size(), 2u);
}

TEST(ImportWorkerTest, CutShortFilesAreWithdrawn) {
    for (const std::string& failing :
         {TorrentPath("one.1111111111111111"), ResumePath("one.1111111111111111")}) {
        FakeFileStreamProvider provider;
        provider.FailWriteAfter(failing, 10);
        const std::string output = RunWorker(
            {MakeTorrentBox("one", "1111111111111111"), MakeTorrentBox("two", "2222222222222222")},
            provider);
        EXPECT_EQ(output.rfind("Skipped one (1111111111111111): ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        std::set<std::string> files;
        for (const auto& file : provider.Files()) {
            files.insert(file.first);
        }
        EXPECT_EQ(files, (std::set<std::string>{TorrentPath("two.2222222222222222"),
                                                ResumePath("two.2222222222222222")}))
            << failing;
        for (const std::string& event : provider.Events()) {
            EXPECT_EQ(event.rfind("discard-open", 0), std::string::npos) << event;
        }
    }
}

struct StemCase {
    std::string name;
    std::string hash;
    std::string message;  // empty: accepted
};

TEST(ImportWorkerTest, StemMustBeOneFileName) {
    const std::string longest(255 - 8 - 17, 'n');  // "<name>.<16>.torrent" of 255 bytes
    const std::vector<StemCase> cases = {
        {"a/b", "0123456789abcdef",
         "Torrent name is not a single file name: \"a/b.0123456789abcdef\""},
        {"/", "", "Torrent name is not a single file name: \"/.\""},
        {std::string("a\0b", 3), "0123456789abcdef",
         "Torrent name is not a single file name: \"a\\x00b.0123456789abcdef\""},
        {"", "0123456789abcdef", "Torrent name is not a single file name: \".0123456789abcdef\""},
        {".", "", "Torrent name is not a single file name: \"..\""},
        {longest + "n", "0123456789abcdef",
         "Torrent file name is longer than 255 bytes: \"" + longest + "n.0123456789abcdef\""},
        {longest, "0123456789abcdef", ""},
        {"..", "", ""},
        {"a\\b c", "0123456789abcdef", ""},
    };
    for (const StemCase& c : cases) {
        FakeFileStreamProvider provider;
        const std::string output = RunWorker({MakeTorrentBox(c.name, c.hash)}, provider);
        if (c.message.empty()) {
            EXPECT_EQ(output, "") << c.name;
            EXPECT_EQ(provider.Events().size(), 4u) << c.name;
        } else {
            EXPECT_EQ(SkipReason(output.substr(0, output.size() - 1)), c.message) << output;
            EXPECT_TRUE(provider.Events().empty()) << c.name;
        }
    }
}

}  // namespace
