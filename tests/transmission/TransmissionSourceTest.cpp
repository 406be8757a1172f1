// The Transmission source on hand-made configuration directories: the naming forms, magnets,
// missing and damaged files, and the ".part" names of incomplete files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Hex.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "io/MigrationTransaction.h"
#include "support/TempDir.h"
#include "support/TestReport.h"
#include "transmission/TransmissionStateStore.h"

namespace {

namespace fs = boost::filesystem;

// A single-file torrent of 40000 bytes in pieces of 32768, so two pieces and 40 bytes of piece
// hashes. The prefixes are bencode lengths: changing a value here means changing its prefix, and
// the block count that LegacyNamesAreRead expects.
const std::string kInfo =
    "d6:lengthi40000e4:name5:a.bin12:piece lengthi32768e6:pieces40:" + std::string(40, 'p') + "e";
// The info hash is the SHA-1 of the exact info bytes, so it follows every edit of kInfo. These
// constants build on each other and have to stay in this order, since globals of one source file
// are initialized from top to bottom.
const std::string kHash = Sha1Hex(kInfo);
// Embeds kInfo byte for byte, which is what makes kHash the hash of this metainfo.
const std::string kMetainfo = "d8:announce25:http://t.example/announce4:info" + kInfo + "e";
// The older naming form: the torrent's name, a dot and the first 16 of the 40 hash digits.
const std::string kLegacyStem = "a.bin." + kHash.substr(0, 16);

// Builds a bencoded resume dictionary of a paused torrent: Resume("/srv") gives
// "d11:destination4:/srv6:pausedi1ee". The extra text is spliced in raw, so it must be whole key
// and value pairs with correct length prefixes.
std::string Resume(const std::string& destination, const std::string& extra = "") {
    return "d11:destination" + std::to_string(destination.size()) + ":" + destination + extra +
           "6:pausedi1ee";
}

// What one pass over the source gave, with the boxes and the failures each in the order they came.
struct Drained {
    std::vector<Box> boxes;
    std::vector<std::string> errors;  // "<id>: <reason>"
};

class TransmissionSourceTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture anew for each test, so every test starts with its own
    // directory. The dir member is already built when this body runs.
    TransmissionSourceTest() { MakeTransmissionDir(dir.path()); }

    // Takes the full file name with its extension, since torrents/ also holds the ".magnet" files.
    void Torrent(const std::string& file, const std::string& bytes) {
        WriteFile(dir.path() / "torrents" / file, bytes);
    }
    void ResumeFile(const std::string& file, const std::string& bytes) {
        WriteFile(dir.path() / "resume" / file, bytes);
    }

    // Reads the source to its end, keeping both boxes and failures. A TorrentError concerns one
    // torrent: the loop goes on after it, which relies on Next having moved past the bad entry, or
    // this would never return. Other exception types escape and fail the test.
    Drained Drain() {
        MigrationTransaction transaction(false);
        auto boxes = TransmissionStateStore().ExportBoxes(dir.path(), transaction, TestReport());
        EXPECT_TRUE(boxes->IsThreadSafe());
        Drained drained;
        for (;;) {
            // A fresh Box per round keeps fields of the previous torrent, or of one that failed
            // halfway, out of the next result.
            Box box;
            try {
                if (!boxes->Next(box)) {
                    return drained;
                }
                drained.boxes.push_back(box);
            } catch (const TorrentError& error) {
                drained.errors.push_back(error.Id() + ": " + error.what());
            }
        }
    }

    TempDir dir;
};

TEST_F(TransmissionSourceTest, LegacyNamesAreRead) {
    Torrent(kLegacyStem + ".torrent", kMetainfo);
    ResumeFile(kLegacyStem + ".resume", Resume("/srv/old"));
    const Drained drained = Drain();
    ASSERT_EQ(drained.boxes.size(), 1u);
    const Box& box = drained.boxes[0];
    EXPECT_EQ(box.infoHash, kHash);
    EXPECT_EQ(box.name, "a.bin");
    EXPECT_EQ(box.metainfo, kMetainfo);
    EXPECT_EQ(box.pieceLength, 32768u);
    EXPECT_EQ(box.trackers, (std::vector<std::vector<std::string>>{{"http://t.example/announce"}}));
    EXPECT_EQ(box.savePath, "/srv/old");
    EXPECT_TRUE(box.isPaused);
    // The resume file has no progress entry, yet being readable is enough for the completion to
    // count as known.
    EXPECT_FALSE(box.completionUnknown);
    // 40000 bytes in blocks of 16384 make two full blocks and a last one of 7232.
    EXPECT_EQ(box.blocks.size(), 3u);
    EXPECT_TRUE(drained.errors.empty());
}

// Both pairs describe the same torrent, so the destination is what tells which pair was read. The
// legacy pair must neither yield a second box nor be reported as an error.
TEST_F(TransmissionSourceTest, Hash40FormWinsOverTheLegacyOne) {
    Torrent(kHash + ".torrent", kMetainfo);
    Torrent(kLegacyStem + ".torrent", kMetainfo);
    ResumeFile(kHash + ".resume", Resume("/srv/new"));
    ResumeFile(kLegacyStem + ".resume", Resume("/srv/old"));
    const Drained drained = Drain();
    ASSERT_EQ(drained.boxes.size(), 1u);
    EXPECT_EQ(drained.boxes[0].savePath, "/srv/new");
    EXPECT_TRUE(drained.errors.empty());
}

TEST_F(TransmissionSourceTest, TorrentWithoutUsableResumeHasUnknownCompletion) {
    // With no resume file to name a destination, the save path has to come from download-dir here.
    WriteFile(dir.path() / "settings.json", R"({"download-dir": "/home/u/Downloads"})");
    Torrent(kHash + ".torrent", kMetainfo);
    // The empty string stands for no resume file at all. It has to come first, because the file
    // written in the second round stays in the directory. The second text ends right after its
    // first key, with no value and no closing "e".
    for (const char* resume : {"", "d8:destinat"}) {
        if (*resume != '\0') {
            ResumeFile(kHash + ".resume", resume);  // truncated: read as missing, as the daemons do
        }
        const Drained drained = Drain();
        ASSERT_EQ(drained.boxes.size(), 1u);
        const Box& box = drained.boxes[0];
        EXPECT_TRUE(box.completionUnknown);
        EXPECT_TRUE(box.blocks.empty());
        EXPECT_EQ(box.savePath, "/home/u/Downloads");
        EXPECT_FALSE(box.isPaused);
        EXPECT_EQ(box.files.size(), 1u);
        // For a single-file torrent the file's path is empty, as its name is already the name of
        // the torrent.
        EXPECT_EQ(box.files[0].path, "");
    }
}

// One good torrent among four bad entries: the good one must still come out, and each bad one must
// give one error that begins with its file's stem. The stems are repeated letters unrelated to the
// contents, so the ids can be told apart and their order checked.
TEST_F(TransmissionSourceTest, UnreadableFilesSkipOneTorrentEach) {
    const std::string orphan(40, 'e');
    Torrent(kHash + ".torrent", kMetainfo);
    ResumeFile(kHash + ".resume", Resume("/srv"));
    ResumeFile(orphan + ".resume", Resume("/srv"));
    // Three kinds of damage: bencode that breaks off, a valid dictionary with neither "info" nor
    // "magnet-info", and an info dictionary without a name.
    Torrent(std::string(40, 'b') + ".torrent", "d4:infod4:name");
    Torrent(std::string(40, 'c') + ".torrent", "d3:fooi1ee");
    Torrent(std::string(40, 'd') + ".torrent", "d4:infod6:lengthi5eee");
    const Drained drained = Drain();
    ASSERT_EQ(drained.boxes.size(), 1u);
    EXPECT_EQ(drained.boxes[0].infoHash, kHash);
    ASSERT_EQ(drained.errors.size(), 4u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The reason after the prefix is left open here, while the other three errors are compared
    // whole.
    EXPECT_EQ(drained.errors[0].rfind(
                  std::string(40, 'b') + ": torrents/" + std::string(40, 'b') + ".torrent: ", 0),
              0u)
        << drained.errors[0];
    EXPECT_EQ(drained.errors[1], std::string(40, 'c') + ": torrents/" + std::string(40, 'c') +
                                     ".torrent: neither a metainfo nor a magnet");
    EXPECT_EQ(drained.errors[2], std::string(40, 'd') + ": torrents/" + std::string(40, 'd') +
                                     ".torrent: the metainfo has no \"name\"");
    EXPECT_EQ(drained.errors[3],
              orphan + ": resume/" + orphan +
                  ".resume has no torrent file in torrents/: nothing to migrate");
}

// The 3.00 form has to be turned into a link, while the 4.x form already is one and must come
// through unchanged. The box from the ".torrent" file is expected first, although its hash sorts
// after the other one.
TEST_F(TransmissionSourceTest, MagnetsOfBothVersions) {
    const std::string hash300(40, '1');
    const std::string hash41 = "0123456789abcdef0123456789abcdef01234567";
    // 3.00: a .torrent holding "magnet-info", two trackers as tiers of their own.
    Torrent(hash300 + ".torrent",
            "d13:announce-listll17:http://a/announceel17:http://b/announcee"
            "e11:magnet-infod12:display-name8:Old Name9:info_hash20:" +
                *HexToBytes(hash300) + "ee");
    ResumeFile(hash300 + ".resume", Resume("/srv/m"));
    // 4.x: the link as text.
    const std::string link =
        "magnet:?xt=urn:btih:" + hash41 + "&dn=New%20Name%2B&tr=http%3A%2F%2Fa%2Fannounce";
    Torrent(hash41 + ".magnet", link);
    ResumeFile(hash41 + ".resume", Resume("/srv/m"));
    const Drained drained = Drain();
    ASSERT_EQ(drained.boxes.size(), 2u);
    const Box& old = drained.boxes[0];
    EXPECT_EQ(old.infoHash, hash300);
    EXPECT_EQ(old.name, "Old Name");
    EXPECT_EQ(old.metainfo, "");
    // The link is put together from the dictionary: hash in hex, name and trackers
    // percent-encoded, one "tr" per tracker in tier order.
    EXPECT_EQ(old.magnetUri, "magnet:?xt=urn:btih:" + hash300 +
                                 "&dn=Old%20Name&tr=http%3A%2F%2Fa%2Fannounce"
                                 "&tr=http%3A%2F%2Fb%2Fannounce");
    EXPECT_EQ(old.trackers, (std::vector<std::vector<std::string>>{{"http://a/announce"},
                                                                   {"http://b/announce"}}));
    EXPECT_TRUE(old.isPaused);
    EXPECT_FALSE(old.completionUnknown);
    const Box& current = drained.boxes[1];
    EXPECT_EQ(current.infoHash, hash41);
    // The name is the decoded "dn" value: %20 becomes a space and %2B a plus sign.
    EXPECT_EQ(current.name, "New Name+");
    EXPECT_EQ(current.magnetUri, link);
    EXPECT_EQ(current.trackers, (std::vector<std::vector<std::string>>{{"http://a/announce"}}));
    EXPECT_EQ(current.savePath, "/srv/m");
    EXPECT_TRUE(drained.errors.empty());
}

TEST_F(TransmissionSourceTest, IncompleteFilesLieUnderPartNames) {
    const fs::path data = dir.path() / "data";
    Torrent(kHash + ".torrent", kMetainfo);
    // An empty pathOnDisk means the file lies under its own name. When just one of the two names
    // exists, the disk decides, whatever the progress says. When both or neither exist, progress
    // and settings decide: for blocks "none", both files give "a.bin.part" by default, but "a.bin"
    // with rename-partial-files off. With neither on disk the result stays empty.
    const struct {
        std::string settings;
        std::string blocks;
        std::vector<std::string> onDisk;
        std::string pathOnDisk;
    } cases[] = {
        {"{}", "4:none", {"a.bin.part"}, "a.bin.part"},
        {"{}", "4:none", {}, ""},  // never started: no file under either name
        {"{}", "3:all", {}, ""},
        {"{}", "3:all", {"a.bin.part"}, "a.bin.part"},  // the disk shows the other name only
        {"{}", "3:all", {"a.bin.part", "a.bin"}, ""},
        {"{}", "4:none", {"a.bin"}, ""},
        {"{}", "4:none", {"a.bin.part", "a.bin"}, "a.bin.part"},
        {R"({"rename-partial-files": false})", "4:none", {}, ""},
        {R"({"rename-partial-files": false})", "4:none", {"a.bin.part"}, "a.bin.part"},
        {R"({"rename-partial-files": false})", "4:none", {"a.bin.part", "a.bin"}, ""},
    };
    for (const auto& c : cases) {
        WriteFile(dir.path() / "settings.json", c.settings);
        // Files of the previous case would otherwise count as present in this one and change the
        // name chosen.
        fs::remove_all(data);
        fs::create_directories(data);
        for (const std::string& file : c.onDisk) {
            WriteFile(data / file, "x");
        }
        // Adds a progress dictionary whose "blocks" is the string "none" or "all". The table's
        // values carry their own length prefix, so they can be pasted in directly.
        ResumeFile(kHash + ".resume",
                   Resume(data.string(), "8:progressd6:blocks" + c.blocks + "e"));
        const Drained drained = Drain();
        ASSERT_EQ(drained.boxes.size(), 1u);
        EXPECT_EQ(drained.boxes[0].files[0].pathOnDisk, c.pathOnDisk)
            << c.settings << " " << c.blocks << " " << c.onDisk.size();
    }
}

// The list names an entry that has no file. It must not use up a position: the torrent behind it
// gets 1, not 2. A torrent that the list leaves out comes after the listed ones and has no
// position.
TEST_F(TransmissionSourceTest, QueueJsonOrderComesFirst) {
    const std::string magnet = std::string(40, '9');
    Torrent(kHash + ".torrent", kMetainfo);
    ResumeFile(kHash + ".resume", Resume("/srv"));
    Torrent(magnet + ".magnet", "magnet:?xt=urn:btih:" + magnet);
    ResumeFile(magnet + ".resume", Resume("/srv"));
    Torrent(std::string(40, 'f') + ".magnet", "magnet:?xt=urn:btih:" + std::string(40, 'f'));
    ResumeFile(std::string(40, 'f') + ".resume", Resume("/srv"));
    WriteFile(dir.path() / "queue.json",
              "[\"" + magnet + ".magnet\", \"gone.torrent\", \"" + kHash + ".torrent\"]");
    const Drained drained = Drain();
    ASSERT_EQ(drained.boxes.size(), 3u);
    EXPECT_EQ(drained.boxes[0].infoHash, magnet);
    EXPECT_EQ(drained.boxes[0].queuePosition, 0);
    EXPECT_EQ(drained.boxes[1].infoHash, kHash);
    EXPECT_EQ(drained.boxes[1].queuePosition, 1);
    EXPECT_EQ(drained.boxes[2].infoHash, std::string(40, 'f'));
    EXPECT_FALSE(drained.boxes[2].queuePosition.has_value());
}

TEST_F(TransmissionSourceTest, IncompleteDirHoldsTheDataUntilItIsInTheDestination) {
    const fs::path destination = dir.path() / "done";
    // This directory is never created, so the choice between the two paths rests on what the
    // destination holds.
    const fs::path incomplete = dir.path() / "incomplete";
    Torrent(kHash + ".torrent", kMetainfo);
    // The temporary path differs in length from run to run, so its bencode prefix has to be
    // computed.
    const std::string extra = "14:incomplete-dir" + std::to_string(incomplete.string().size()) +
                              ":" + incomplete.string();
    ResumeFile(kHash + ".resume", Resume(destination.string(), extra));
    // While the destination has no file of the torrent, the data is taken to be in the incomplete
    // directory, and the destination is kept as completedSavePath. A file there under either name,
    // even the ".part" one, makes the destination the save path and leaves completedSavePath
    // empty.
    const struct {
        std::string inDestination;
        std::string savePath;
        std::string completedSavePath;
    } cases[] = {
        {"", incomplete.string(), destination.string()},
        {"a.bin.part", destination.string(), ""},
        {"a.bin", destination.string(), ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        // The first case leaves the destination existing but empty.
        if (!c.inDestination.empty()) {
            WriteFile(destination / c.inDestination, "x");
        }
        const Drained drained = Drain();
        ASSERT_EQ(drained.boxes.size(), 1u);
        EXPECT_EQ(drained.boxes[0].savePath, c.savePath) << c.inDestination;
        EXPECT_EQ(drained.boxes[0].completedSavePath, c.completedSavePath) << c.inDestination;
    }
}

}  // namespace
