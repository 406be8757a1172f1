// The three session files built from Box records, decoded back; and the writer's files in a
// directory, with each file's mtime taken from the disk.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "common/TorrentError.h"
#include "io/MigrationTransaction.h"
#include "rtorrent/SessionRecord.h"
#include "rtorrent/SessionWriter.h"
#include "rtorrent/SyntheticTorrent.h"
#include "support/Bdecoded.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Five pieces of 16 KiB over three files; the folder "synthetic".
SyntheticTorrent ThreeFiles() {
    // The lengths add up to 70000 bytes, so the fifth piece is short. a.bin lies in pieces 0 and
    // 1, sub/b.bin in 1 to 3, c.bin in 3 and 4. Pieces 1 and 3 are thus shared between neighbours,
    // which the tests on missing files and priorities rely on.
    SyntheticTorrent torrent;
    torrent.files = {{"a.bin", 20000}, {"sub/b.bin", 30000}, {"c.bin", 20000}};
    torrent.trackers = {{"http://one/announce"}, {"http://two/announce"}};
    return torrent;
}

// Build fills this by position, so the order of the members must stay state, resume, torrent.
struct Decoded {
    Bdecoded state, resume, torrent;
};

// Builds the record and decodes its three files. Without mtimes each file gets the same fixed time
// and so counts as present on disk; a box without files, such as a magnet, keeps an empty list.
// Given mtimes need one entry per file, with -1 for a file that is not on disk.
Decoded Build(const Box& box, std::vector<std::int64_t> mtimes = {}) {
    if (mtimes.empty()) {
        mtimes.assign(box.files.size(), 1700000000);
    }
    const SessionRecord record = BuildSessionRecord(box, mtimes);
    return {Bdecode(record.state), Bdecode(record.resume), Bdecode(record.torrent)};
}

// Sets completion piece by piece: with the block size raised to the piece length, one block stands
// for one piece. The vector needs as many entries as the metainfo has pieces.
void SetPieces(Box& box, const std::vector<bool>& pieces) {
    box.blocks.clear();
    for (const bool present : pieces) {
        box.blocks.push_back({present, 0});
    }
    box.blockSize = static_cast<std::uint32_t>(box.pieceLength);
}

// A full or an empty torrent has an integer as its bitfield, the piece count or 0; a partial one
// has a byte string. Bits start at the high end: pieces 1,0,1,1,0 give 10110 and three zero bits
// of padding, 0xB0. In these cases chunks_done and chunks_wanted add up to the five pieces.
TEST(SessionRecordTest, BitfieldAsRtorrentWritesIt) {
    const struct {
        const char* what;
        std::vector<bool> pieces;
        Bdecoded::Kind kind;
        std::int64_t integer;
        std::string bytes;
        std::int64_t done, wanted, complete;
    } cases[] = {
        {"all", {true, true, true, true, true}, Bdecoded::Kind::Int, 5, "", 5, 0, 1},
        {"none", {false, false, false, false, false}, Bdecoded::Kind::Int, 0, "", 0, 5, 0},
        {"some", {true, false, true, true, false}, Bdecoded::Kind::Bytes, 0, "\xB0", 3, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Box box = ThreeFiles().MakeBox("/data");
        SetPieces(box, c.pieces);
        const Decoded files = Build(box);
        EXPECT_EQ(files.resume["bitfield"].kind, c.kind);
        EXPECT_EQ(files.resume["bitfield"].integer, c.integer);
        EXPECT_EQ(files.resume["bitfield"].bytes, c.bytes);
        EXPECT_EQ(files.state["chunks_done"].integer, c.done);
        EXPECT_EQ(files.state["chunks_wanted"].integer, c.wanted);
        EXPECT_EQ(files.state["complete"].integer, c.complete);
        EXPECT_FALSE(files.resume.Has("uncertain_pieces"));
    }
}

// A piece counts only when all its blocks are there; blocks of 16 KiB under pieces of 32 KiB.
TEST(SessionRecordTest, APieceIsPresentOnlyWithAllItsBlocks) {
    SyntheticTorrent torrent = ThreeFiles();
    // Set before MakeBox, which hashes the payload in pieces of this length. 70000 bytes now make
    // 3 pieces but still 5 blocks.
    torrent.pieceLength = 32768;
    Box box = torrent.MakeBox("/data");
    box.blocks.clear();
    box.blocks.Append({true, 0}, 3);
    // Block 3 is the second half of piece 1, so the piece is missing although block 2 is there.
    // Piece 2 has block 4 alone and is complete with it. The bits 101 and their padding give 0xA0.
    box.blocks.Append({false, 0}, 1);
    box.blocks.Append({true, 0}, 1);
    EXPECT_EQ(Build(box).resume["bitfield"].bytes, "\xA0");  // pieces 0 and 2 of 3
}

TEST(SessionRecordTest, UnknownCompletionLeavesTheBitfieldOutSoThatRtorrentHashes) {
    Box box = ThreeFiles().MakeBox("/data");
    box.completionUnknown = true;
    // With no blocks there is nothing to derive pieces from. The file list is still written, but
    // the torrent must not be reported as complete.
    box.blocks.clear();
    const Decoded files = Build(box);
    EXPECT_FALSE(files.resume.Has("bitfield"));
    EXPECT_EQ(files.resume["files"].list.size(), 3u);
    EXPECT_EQ(files.state["complete"].integer, 0);
}

// Combines priorities, a skipped file and a file missing from disk, since they meet in the pieces
// that the files share.
TEST(SessionRecordTest, FilesWithTheirMtimesAndPriorities) {
    Box box = ThreeFiles().MakeBox("/data");
    box.files[0].priority = 20;  // high
    box.files[1].doNotDownload = true;
    box.files[2].priority = -20;  // low: rtorrent has nothing below normal
    // Pieces 0, 2, 3 and 4 are present in the box. The missing sub/b.bin takes away 2 and 3 as
    // well, leaving 0 and 4: 10001 with padding is 0x88. a.bin then has one of its two pieces and
    // so has c.bin, which gives the "completed" counts 1, 0, 1.
    SetPieces(box, {true, false, true, true, true});
    const Decoded files = Build(box, {1700000001, -1, 1700000003});
    // sub/b.bin is not on disk: rtorrent clears its pieces (1 to 3), so they are not written.
    const std::vector<std::int64_t> priorities = {2, 0, 1}, mtimes = {1700000001, -1, 1700000003},
                                    completed = {1, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files.resume["files"].list[i]["priority"].integer, priorities[i]) << i;
        EXPECT_EQ(files.resume["files"].list[i]["mtime"].integer, mtimes[i]) << i;
        EXPECT_EQ(files.resume["files"].list[i]["completed"].integer, completed[i]) << i;
    }
    EXPECT_EQ(files.resume["bitfield"].bytes, "\x88");
    // Pieces 1 and 3 touch the wanted a.bin and c.bin; piece 2 holds only the unwanted b.bin.
    EXPECT_EQ(files.state["chunks_wanted"].integer, 2);
}

// The directory is written as it stands, with its space, while the label is percent-encoded byte
// by byte: "ü" is two bytes in UTF-8 and becomes %C3%BC. Of several labels the first one is kept.
TEST(SessionRecordTest, StateOfTheTorrent) {
    Box box = ThreeFiles().MakeBox("/data/Some Where");
    box.isPaused = true;
    box.labels = {"Filme & Serien ü", "second"};
    box.addedTime = 1690000000;
    box.completedTime = 1690000500;
    box.uploadedBytes = 300000;
    box.downloadedBytes = 70000;
    const Decoded files = Build(box);
    EXPECT_EQ(files.state["directory"].bytes, "/data/Some Where/synthetic");
    EXPECT_EQ(files.state["state"].integer, 0);
    EXPECT_EQ(files.state["custom1"].bytes, "Filme%20%26%20Serien%20%C3%BC");
    EXPECT_EQ(files.state["custom"]["addtime"].bytes, "1690000000");
    EXPECT_EQ(files.state["timestamp.started"].integer, 1690000000);
    EXPECT_EQ(files.state["timestamp.finished"].integer, 1690000500);
    EXPECT_EQ(files.state["total_uploaded"].integer, 300000);
    EXPECT_EQ(files.state["total_downloaded"].integer, 70000);
    EXPECT_EQ(files.state["priority"].integer, 2);
    // The same box again with the optional values taken away. An addedTime of 0 means unknown and
    // leaves out the whole "custom" dictionary, not just its "addtime".
    box.isPaused = false;
    box.labels.clear();
    box.addedTime = 0;
    const Decoded running = Build(box);
    EXPECT_EQ(running.state["state"].integer, 1);
    EXPECT_EQ(running.state["custom1"].bytes, "");
    EXPECT_FALSE(running.state.Has("custom"));
}

// The box's scale has its steps at -20, 0 and 20, rtorrent's at 1, 2 and 3. Values in between go
// to the nearer step, so 9 stays normal and 11 is high; values beyond the ends, such as 40, are
// held at the end. No value counts as normal.
TEST(SessionRecordTest, TorrentPriority) {
    const struct {
        std::optional<std::int32_t> box;
        std::int64_t rtorrent;
    } cases[] = {{std::nullopt, 2}, {0, 2}, {20, 3}, {-20, 1}, {40, 3}, {-40, 1}, {9, 2}, {11, 3}};
    for (const auto& c : cases) {
        Box box = ThreeFiles().MakeBox("/data");
        box.bandwidthPriority = c.box;
        // The -999 is just a label in the failure message for the case without a value.
        EXPECT_EQ(Build(box).state["priority"].integer, c.rtorrent) << c.box.value_or(-999);
    }
}

// rtorrent joins one directory with the metainfo's paths, so a folder renamed as a whole can be
// expressed by the directory, but a file renamed inside it cannot. filesElsewhere counts the files
// that this leaves out of reach: "sub/B.bin" differs in one letter's case and counts as 1, two
// ".part" names count as 2.
TEST(SessionRecordTest, WhereRtorrentLooksForTheData) {
    const struct {
        const char* what;
        std::vector<std::string> paths;  // new paths of the three files, "" for none
        std::vector<std::string> pathsOnDisk;
        std::string directory;
        std::uint64_t elsewhere;
    } cases[] = {
        {"in place", {"", "", ""}, {"", "", ""}, "/data/synthetic", 0},
        {"the folder renamed",
         {"other/a.bin", "other/sub/b.bin", "other/c.bin"},
         {"", "", ""},
         "/data/other",
         0},
        {"a file renamed inside",
         {"synthetic/a.bin", "synthetic/sub/B.bin", "synthetic/c.bin"},
         {"", "", ""},
         "/data/synthetic",
         1},
        {"incomplete files under \".part\"",
         {"", "", ""},
         {"synthetic/a.bin.part", "", "synthetic/c.bin.part"},
         "/data/synthetic",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Box box = ThreeFiles().MakeBox("/data");
        for (std::size_t i = 0; i < 3; ++i) {
            box.files[i].path = c.paths[i];
            box.files[i].pathOnDisk = c.pathsOnDisk[i];
        }
        const SessionRecord record = BuildSessionRecord(box, {0, 0, 0});
        EXPECT_EQ(record.directory, c.directory);
        EXPECT_EQ(record.filesElsewhere, c.elsewhere);
        EXPECT_EQ(Bdecode(record.state)["directory"].bytes, c.directory);
    }
    // A single file has no folder of its own, so the directory is the save path itself. Its name
    // comes from the metainfo, and no directory can make up for a renamed file.
    SyntheticTorrent single;
    single.files = {{"", 40000}};
    Box box = single.MakeBox("/data/files");
    EXPECT_EQ(BuildSessionRecord(box, {0}).directory, "/data/files");
    EXPECT_EQ(SessionFilePaths(box), std::vector<std::string>{"/data/files/synthetic"});
    box.files[0].path = "renamed.bin";
    EXPECT_EQ(BuildSessionRecord(box, {0}).filesElsewhere, 1u);
}

// rtorrent takes the metainfo's "name", the other clients its "name.utf-8": a multi-file
// torrent's folder can be named, a single file cannot.
TEST(SessionRecordTest, DataUnderANameRtorrentIgnores) {
    SyntheticTorrent torrent = ThreeFiles();
    torrent.utf8Name = "synthétique";
    // The box takes its name from "name.utf-8", so that is where the data lies. Naming the folder
    // in the directory lets rtorrent find it, and the five pieces stay.
    const SessionRecord multi = BuildSessionRecord(torrent.MakeBox("/data"), {1, 1, 1});
    EXPECT_EQ(multi.directory, "/data/synthétique");
    EXPECT_EQ(multi.filesElsewhere, 0u);
    EXPECT_EQ(Bdecode(multi.resume)["bitfield"].integer, 5);
    SyntheticTorrent single;
    single.files = {{"", 40000}};
    single.utf8Name = "únïcode.bin";
    const Box box = single.MakeBox("/data");
    // These are the paths where rtorrent will look, not where the source client keeps the data.
    EXPECT_EQ(SessionFilePaths(box), std::vector<std::string>{"/data/synthetic"});
    // The mtime says that the file is on disk and the box has its pieces, yet the bitfield must be
    // 0: pieces of a file that rtorrent looks for under another name must not be claimed.
    const SessionRecord record = BuildSessionRecord(box, {1});
    EXPECT_EQ(record.filesElsewhere, 1u);
    EXPECT_EQ(Bdecode(record.resume)["bitfield"].integer, 0);  // rtorrent would not find it
}

// Trackers the source dropped are disabled, those it added are extra trackers of their group.
TEST(SessionRecordTest, EditedTrackers) {
    Box box = ThreeFiles().MakeBox("/data");
    box.trackers.clear();  // the metainfo's stand
    EXPECT_FALSE(Build(box).resume.Has("trackers"));
    // Against the metainfo's two groups, "one" is kept, "two" is dropped, "added" joins the first
    // group and "new" forms a group of its own.
    box.trackers = {{"http://one/announce", "http://added/announce"}, {"http://new/announce"}};
    const Bdecoded trackers = Build(box).resume["trackers"];
    EXPECT_EQ(trackers.Keys(),
              (std::vector<std::string>{"http://added/announce", "http://new/announce",
                                        "http://one/announce", "http://two/announce"}));
    EXPECT_EQ(trackers["http://one/announce"]["enabled"].integer, 1);
    EXPECT_FALSE(trackers["http://one/announce"].Has("extra_tracker"));
    // A dropped tracker is written as disabled, not left out, because rtorrent would still read it
    // from the metainfo.
    EXPECT_EQ(trackers["http://two/announce"]["enabled"].integer, 0);
    EXPECT_EQ(trackers["http://added/announce"]["extra_tracker"].integer, 1);
    EXPECT_EQ(trackers["http://added/announce"]["group"].integer, 0);
    // Groups 0 and 1 belong to the metainfo, so a new group is numbered after them, although it is
    // the second one in the box.
    EXPECT_EQ(trackers["http://new/announce"]["group"].integer, 2);
}

// rtorrent loads no torrent without a tracker (DHT off): a metainfo without any gets the box's,
// every other member byte for byte.
TEST(SessionRecordTest, AMetainfoWithoutTrackersGetsTheBoxs) {
    SyntheticTorrent bare = ThreeFiles();
    bare.trackers.clear();
    Box box = bare.MakeBox("/data");
    // The same trackers that ThreeFiles() puts in its metainfo, so the result can be compared with
    // that one as a whole. They stand outside "info", which leaves the info-hash unchanged.
    box.trackers = ThreeFiles().trackers;
    const SessionRecord record = BuildSessionRecord(box, {1700000000, 1700000000, 1700000000});
    EXPECT_TRUE(record.torrent == ThreeFiles().Metainfo());
    EXPECT_FALSE(record.withoutTrackers);
}

// A magnet has no metainfo and no files, so a torrent is made up in which "name" and "pieces" are
// derived from the info-hash: the name from its upper-case hex, the pieces from its 20 raw bytes.
TEST(SessionRecordTest, MagnetInRtorrentsStandInForm) {
    Box box;
    box.infoHash = "6654f182e0e45add814c05736762407c13c1c528";
    box.magnetUri = "magnet:?xt=urn:btih:" + box.infoHash + "&dn=x";
    box.savePath = "/data/with space";
    box.trackers = {{"http://one/announce"}};
    const Decoded files = Build(box);
    EXPECT_EQ(files.torrent["info"]["meta_download"].integer, 1);
    EXPECT_EQ(files.torrent["info"]["name"].bytes, "6654F182E0E45ADD814C05736762407C13C1C528.meta");
    EXPECT_EQ(BytesToHex(files.torrent["info"]["pieces"].bytes), box.infoHash);
    EXPECT_EQ(files.torrent["magnet-uri"].bytes, box.magnetUri);
    EXPECT_EQ(files.torrent["announce"].bytes, "http://one/announce");
    // The path is quoted inside the command because it contains a space. The state file has the
    // same path without quotes, and with no folder added to it.
    EXPECT_EQ(files.torrent["rtorrent_meta_download"]["commands"].Strings(),
              std::vector<std::string>{"d.directory.set=\"/data/with space\""});
    EXPECT_EQ(files.torrent["rtorrent_meta_download"]["start"].integer, 1);
    EXPECT_EQ(files.state["directory"].bytes, "/data/with space");
    EXPECT_EQ(files.resume["bitfield"].integer, 0);
}

// Each case spoils one thing in a box that is otherwise good, so the exception can be traced to
// that change.
TEST(SessionRecordTest, RefusesWhatRtorrentCannotLoad) {
    const struct {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(Box&);
    } cases[] = {
        {"relative save path", [](Box& box) { box.savePath = "data"; }},
        {"short info-hash", [](Box& box) { box.infoHash = "abc"; }},
        {"files not the metainfo's", [](Box& box) { box.files.pop_back(); }},
        {"a folder renamed out of the save path", [](Box& box) { box.files[0].path = "../a.bin"; }},
        {"metainfo that is not bencoding", [](Box& box) { box.metainfo = "d4:info"; }},
    };
    for (const auto& c : cases) {
        Box box = ThreeFiles().MakeBox("/data");
        c.change(box);
        // The mtimes are sized after the change. With a file removed they still match the box, so
        // what is refused is the mismatch with the metainfo.
        EXPECT_THROW(BuildSessionRecord(box, std::vector<std::int64_t>(box.files.size(), 0)),
                     TorrentError)
            << c.what;
    }
}

// The three files under upper-case names, each file's mtime read from the disk.
TEST(SessionWriterTest, WritesTheThreeFilesWithTheMtimesOnDisk) {
    TempDir dir;
    const SyntheticTorrent torrent = ThreeFiles();
    Box box = torrent.MakeBox((dir.path() / "data").string());
    for (std::size_t i = 0; i < 2; ++i) {  // c.bin is not there
        const fs::path file = dir.path() / "data/synthetic" / torrent.files[i].first;
        WriteFile(file, torrent.FileBytes(i));
        // The two times differ by a second, so that a mix-up between the files would show. The
        // time is set after writing, which would otherwise replace it.
        fs::last_write_time(file, 1600000000 + static_cast<std::time_t>(i));
    }
    fs::create_directories(dir.path() / "session");
    std::vector<fs::path> staged;
    {
        // The files are read back after Commit, once the transaction has ended.
        MigrationTransaction transaction(false);
        WriteSessionTorrent(dir.path() / "session", box, transaction, staged);
        transaction.Commit();
    }
    std::string hash = box.infoHash;
    for (char& c : hash) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(staged.size(), 3u);
    // The metainfo has trackers already, so it is copied byte for byte.
    EXPECT_EQ(ReadFile(dir.path() / "session" / (hash + ".torrent")), box.metainfo);
    const Bdecoded resume =
        Bdecode(ReadFile(dir.path() / "session" / (hash + ".torrent.libtorrent_resume")));
    EXPECT_EQ(resume["files"].list[0]["mtime"].integer, 1600000000);
    EXPECT_EQ(resume["files"].list[1]["mtime"].integer, 1600000001);
    // A file that is not on disk gets -1 instead of an error.
    EXPECT_EQ(resume["files"].list[2]["mtime"].integer, -1);
    EXPECT_TRUE(fs::exists(dir.path() / "session" / (hash + ".torrent.rtorrent")));
}

}  // namespace

namespace {

// Transmission's ".part" file is renamed to its own name with the commit, its mtime (which the
// rename keeps) written, its pieces kept; a missing wanted 0-byte file is made.
TEST(SessionWriterTest, PayloadAsRtorrentReadsIt) {
    TempDir dir;
    SyntheticTorrent torrent;
    torrent.files = {{"a.bin", 20000}, {"empty.dat", 0}, {"c.bin", 20000}};
    Box box = torrent.MakeBox((dir.path() / "data").string());
    // Relative to the save path, like the box's other paths, and so includes the folder.
    box.files[0].pathOnDisk = "synthetic/a.bin.part";
    WriteFile(dir.path() / "data/synthetic/a.bin.part", torrent.FileBytes(0));
    WriteFile(dir.path() / "data/synthetic/c.bin", torrent.FileBytes(2));
    fs::last_write_time(dir.path() / "data/synthetic/a.bin.part", 1600000000);
    fs::create_directories(dir.path() / "session");
    std::vector<fs::path> staged;
    // Declared outside the block because it is checked after the transaction has ended.
    SessionRecord record;
    {
        MigrationTransaction transaction(false);
        record = WriteSessionTorrent(dir.path() / "session", box, transaction, staged);
        transaction.Commit();
    }
    // Without the rename a.bin would count as elsewhere, as in the ".part" case of
    // WhereRtorrentLooksForTheData, and would lose its pieces.
    EXPECT_EQ(record.filesElsewhere, 0u);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "data/synthetic/a.bin"));
    EXPECT_FALSE(fs::exists(dir.path() / "data/synthetic/a.bin.part"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "data/synthetic/empty.dat"));
    const Bdecoded resume = Bdecode(record.resume);
    EXPECT_EQ(resume["files"].list[0]["mtime"].integer, 1600000000);
    // 40000 bytes make three pieces; the empty file adds none. The integer form stands for a full
    // bitfield.
    EXPECT_EQ(resume["bitfield"].integer, 3);  // every piece
}

}  // namespace
