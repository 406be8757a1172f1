// The built program on Deluge directories with damaged files, as a user would meet them: a state
// file that cannot be decoded fails the run with the file named and the target untouched; a
// damaged part of one torrent skips that torrent with the file, the key and the value named, and
// the others migrate. No line of any run shows text of a library.
#include <gtest/gtest.h>
#include <json/value.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DelugeTestSupport.h"
#include "common/Hex.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::string_literals;

// WriteSource spreads these parts over three files: metainfo becomes the .torrent named by id,
// entry an item of the list in torrents.state, and resume a bencoded string stored under id in
// torrents.fastresume.
struct Torrent {
    Json::Value metainfo;
    std::string id;
    Json::Value entry;
    Json::Value resume;
};

// Builds a torrent that migrates as it stands: one file of 16384 bytes in a single piece, flagged
// done. The id is hashed once the info dictionary is complete, since a later change to metainfo
// would leave id stale. The same name gives the same id again, which lets a test rebuild a torrent
// it has damaged.
Torrent MakeTorrent(const std::string& name) {
    Torrent torrent;
    torrent.metainfo["info"]["name"] = name;
    torrent.metainfo["info"]["length"] = 16384;
    torrent.metainfo["info"]["piece length"] = 16384;
    torrent.metainfo["info"]["pieces"] = std::string(20, 'p');
    torrent.id = InfoHashOf(torrent.metainfo);
    torrent.entry["torrent_id"] = torrent.id;
    torrent.entry["save_path"] = "/srv/data";
    torrent.entry["file_priorities"].append(4);
    torrent.resume["pieces"] = "\1";
    torrent.resume["added_time"] = 1700000000;
    return torrent;
}

// Texts of libraries that must never reach the user.
bool ShowsLibraryText(const std::string& line) {
    // Matches are case-sensitive substrings, so a marker counts anywhere in the line, even within
    // a path or a torrent's name.
    for (const char* marker : {"Json::", "LargestInt", "convertible", "boost::", "std::",
                               "basic_string", "filesystem::", "bad_alloc", "out_of_range"}) {
        if (line.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Tests damage the torrents in memory and have them written by WriteSource, or overwrite a file
// after it; then Run starts the program. The target is made once per test and not reset between
// runs, so files migrated by an earlier run are still there in a later one.
class DamagedInputTest : public ::testing::Test {
protected:
    // Must stay declared before source and target, whose initialisers call temp.path().
    TempDir temp;
    fs::path source = temp.path() / "deluge";
    fs::path target = temp.path() / "transmission";
    std::vector<Torrent> torrents = {MakeTorrent("first"), MakeTorrent("second"),
                                     MakeTorrent("third")};

    void SetUp() override { MakeTransmissionDir(target); }

    fs::path StateFile(const std::string& name) const { return source / "state" / name; }

    // Rewrites the files from torrents as they are now, which also undoes damage done directly to
    // a state file. Files are overwritten but not removed.
    void WriteSource() {
        Json::Value state;
        Json::Value fastResume(Json::objectValue);
        for (const Torrent& torrent : torrents) {
            state["torrents"].append(torrent.entry);
            fastResume[torrent.id] = Bencode(torrent.resume);
            WriteFile(StateFile(torrent.id + ".torrent"), Bencode(torrent.metainfo));
        }
        WriteFile(StateFile("torrents.state"), Pickle(state));
        WriteFile(StateFile("torrents.fastresume"), Bencode(fastResume));
    }

    ProgramResult Run() {
        const ProgramResult result = RunProgram(
            TM_BINARY, {"--source-dir", source.string(), "--target-dir", target.string()});
        // Both streams are checked on each run, so tests that look at one of them still cover the
        // other.
        for (const std::string& line : SplitLines(result.out + result.err)) {
            EXPECT_FALSE(ShowsLibraryText(line)) << line;
        }
        return result;
    }

    // Runs on a source whose state file name holds bytes: the run fails, saying so.
    void ExpectFailedRun(const std::string& name, const std::string& bytes,
                         const std::string& reason) {
        SCOPED_TRACE(name + " of " + std::to_string(bytes.size()) + " bytes");
        // The good files come first and the damaged one replaces its counterpart, so each call has
        // one bad file whatever the previous call left.
        WriteSource();
        WriteFile(StateFile(name), bytes);
        const auto before = Snapshot(target);
        const ProgramResult result = Run();
        EXPECT_EQ(result.status, 1);
        // An exact comparison: one line naming the file, with nothing before or after it.
        EXPECT_EQ(result.err, "Error: " + StateFile(name).string() + ": " + reason + "\n");
        EXPECT_EQ(Snapshot(target), before);
    }

    // The lines of skipped torrents; every other torrent must have been written.
    std::vector<std::string> SkippedLines(std::size_t skipped) {
        // Repeated calls in one test must skip the same torrent. A .resume file left by an earlier
        // call would otherwise be counted as written now.
        WriteSource();
        const ProgramResult result = Run();
        EXPECT_NE(result.status, 1) << result.err;
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(result.out)) {
            // Searching backwards from position 0 can match at the start of the line alone, so
            // this is a prefix test.
            if (line.rfind("Skipped ", 0) == 0) lines.push_back(line);
        }
        EXPECT_EQ(lines.size(), skipped) << result.out;
        std::size_t written = 0;
        for (const auto& entry : Snapshot(target)) {
            written += fs::path(entry.first).extension() == ".resume" ? 1 : 0;
        }
        EXPECT_EQ(written, torrents.size() - skipped) << result.out;
        return lines;
    }
};

TEST_F(DamagedInputTest, UndecodableStateFilesFailTheRun) {
    std::string random(4096, '\0');
    // A fixed seed and unsigned arithmetic, which wraps, give the same bytes on each run. The
    // first byte comes out as 0xdc, which is neither a digit nor one of the letters d, i and l
    // that open a bencoded value.
    unsigned seed = 12345;
    for (char& byte : random) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<char>(seed >> 16);
    }
    const std::string resume = "torrents.fastresume";
    ExpectFailedRun(
        resume, random,
        "byte 0x" + BytesToHex(random.substr(0, 1)) + " at offset 0 starts no bencoded value");
    ExpectFailedRun(resume, "xyz", "byte 0x78 at offset 0 starts no bencoded value");
    // A whole dictionary follows the junk, yet the run must fail at offset 0 rather than search
    // for a later start.
    ExpectFailedRun(resume, "JUNKd40:" + std::string(40, 'a') + "0:e",
                    "byte 0x4a at offset 0 starts no bencoded value");
    // The d, the prefix 40: and the 40 letters fill offsets 0 to 43, so the value belonging to the
    // key is due at 44, where the data ends.
    ExpectFailedRun(resume, "d40:" + std::string(40, 'a'), "data ends inside a value at offset 44");
    ExpectFailedRun(resume, "le", "the top-level value is a list, not a dictionary");
    ExpectFailedRun("torrents.state", random.substr(2),
                    "not a pickle: it starts with byte 0x" + BytesToHex(random.substr(2, 1)));
    ExpectFailedRun("torrents.state", "xyz", "not a pickle: it starts with byte 0x78");
    // The literal is split because \x00 directly followed by the letter a would be read as one
    // longer hex escape. The s suffix keeps the zero bytes. Counting from 0, the three N opcodes
    // stand at 14 to 16 and the comma at 17.
    ExpectFailedRun("torrents.state",
                    "\x80\x02}q\x00(X\x01\x00\x00\x00"
                    "aK\x01NNN,"s,
                    "unsupported pickle opcode 0x2c at offset 17");
    // These are eight bytes, offsets 0 to 7, so the next opcode is missing at offset 8.
    ExpectFailedRun("torrents.state", "\x80\x02]q\x00(K\x01"s,
                    "pickle data ends at offset 8 "
                    "before its STOP");
}

TEST_F(DamagedInputTest, DamagedTorrentsAreSkippedWithFileKeyAndValue) {
    const std::string id = torrents[1].id;
    const std::string skipped = "Skipped second (" + id + "): ";
    torrents[1].resume["added_time"] = -5;
    EXPECT_EQ(SkippedLines(1),
              std::vector<std::string>{skipped +
                                       "torrents.fastresume: \"added_time\" is -5, not a time"});

    // A date in the year 36812.
    torrents[1] = MakeTorrent("second");
    torrents[1].resume["added_time"] = Json::Int64{1} << 40;
    EXPECT_EQ(SkippedLines(1),
              std::vector<std::string>{skipped + "torrents.fastresume: \"added_time\" is "
                                                 "1099511627776, not a time"});

    // Rebuilding the torrent clears the previous damage, so one value is wrong at a time. Its id
    // is unchanged, and so skipped still holds.
    torrents[1] = MakeTorrent("second");
    torrents[1].resume["total_uploaded"] = "lots";
    EXPECT_EQ(SkippedLines(1), std::vector<std::string>{
                                   skipped + "torrents.fastresume: \"total_uploaded\" is \"lots\", "
                                             "not a byte count"});

    torrents[1] = MakeTorrent("second");
    // This key is in entry, not resume, so the message has to name torrents.state.
    torrents[1].entry["max_download_speed"] = "fast";
    EXPECT_EQ(SkippedLines(1),
              std::vector<std::string>{skipped + "torrents.state: \"max_download_speed\" is "
                                                 "\"fast\", not a speed"});
}

TEST_F(DamagedInputTest, DamagedEntryOrMetainfoSkipsItsTorrent) {
    WriteSource();
    const std::string id = torrents[2].id;
    // A fast-resume entry that is not bencoding.
    Json::Value fastResume(Json::objectValue);
    for (const Torrent& torrent : torrents) fastResume[torrent.id] = Bencode(torrent.resume);
    // The length 5 takes "piece" from offsets 3 to 7, leaving the s (0x73) at offset 8 where the
    // value should begin.
    fastResume[id] = "d5:pieces";
    Json::Value state;
    for (const Torrent& torrent : torrents) state["torrents"].append(torrent.entry);
    const ProgramResult damagedEntry = [&] {
        WriteFile(StateFile("torrents.fastresume"), Bencode(fastResume));
        return Run();
    }();
    EXPECT_NE(
        damagedEntry.out.find("Skipped third (" + id + "): torrents.fastresume: the entry of " +
                              id + ": byte 0x73 at offset 8 starts no bencoded value"),
        std::string::npos)
        << damagedEntry.out;

    // A .torrent cut short, and one of another torrent.
    WriteSource();
    const std::string metainfo = Bencode(torrents[2].metainfo);
    // The metainfo ends in the 20 bytes of pieces and two closing e's. Cutting three bytes leaves
    // 19 of the 20, so the string starting at offset 69 is one byte short.
    WriteFile(StateFile(id + ".torrent"), metainfo.substr(0, metainfo.size() - 3));
    // This file decodes without error; it is the hash of its info dictionary that does not match
    // the id in its name.
    WriteFile(StateFile(torrents[0].id + ".torrent"), Bencode(torrents[1].metainfo));
    const ProgramResult result = Run();
    EXPECT_NE(result.out.find(torrents[0].id + ".torrent: its info dictionary hashes to " +
                              torrents[1].id + ", not to the torrent's id"),
              std::string::npos)
        << result.out;
    // The id stands where the torrent's name would be, as its metainfo cannot be decoded.
    EXPECT_NE(result.out.find("Skipped " + id + ": " + id +
                              ".torrent: string of 20 bytes at offset 69 runs past the end"),
              std::string::npos)
        << result.out;
}

// Every seed of the fuzzers as a state file: whatever happens, one clear line and no library text.
TEST_F(DamagedInputTest, FuzzCorpusAsStateFiles) {
    for (const auto& [dir, name] :
         {std::pair{"pickle", "torrents.state"}, std::pair{"bencode", "torrents.fastresume"}}) {
        for (const fs::directory_entry& seed :
             fs::directory_iterator(fs::path(TM_SOURCE_DIR) / "fuzz" / "corpus" / dir)) {
            SCOPED_TRACE(seed.path().string());
            // Removing the whole directory keeps one seed's file from remaining when the loop
            // moves on to the other state file.
            fs::remove_all(source);
            WriteSource();
            std::ifstream in(seed.path().string(), std::ios::binary);
            WriteFile(StateFile(name), std::string(std::istreambuf_iterator<char>(in), {}));
            const ProgramResult result = Run();
            // A seed may decode or not, so each of the three statuses passes; another status, such
            // as that of a crash, does not.
            EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2)
                << result.status;
            if (result.status == 1) {
                EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
            }
        }
    }
}

}  // namespace
