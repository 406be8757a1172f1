// The rTorrent reader on the session directory the real rtorrent 0.9.8 wrote (tests/data/
// rtorrent098, see scripts/make-rtorrent-fixtures), each torrent checked against what rtorrent
// reported over XML-RPC before it stopped (expected.json), and the uncertain pieces hashed on a
// payload whose bytes were changed behind rtorrent's back.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "io/MigrationTransaction.h"
#include "model/BoxPriority.h"
#include "model/Payload.h"
#include "rtorrent/RTorrentSource.h"
#include "rtorrent/SessionWriter.h"
#include "support/Bdecoded.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Used only as a source: SetUp copies it into the test's own directory, so flipped bytes and set
// mtimes never reach the checked-in data.
const fs::path kFixture = fs::path(TM_TEST_DATA) / "rtorrent098";

// A missing file or a parse error is recorded with EXPECT rather than ASSERT, since ASSERT cannot
// be used in a function that returns a value; the test goes on and fails again on what it then
// looks up.
Json::Value ReadJson(const fs::path& path) {
    std::ifstream stream(path.string());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors));
    return value;
}

// expected.json spells the info-hashes as rtorrent does in its file names, while Box::infoHash is
// lower case, so lookups in what Read() returns go through here. The cast to unsigned char matters
// for bytes above 127, which as negative chars would be undefined for tolower.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A bencoded dictionary with one member's value replaced.
std::string Replaced(const std::string& dict, const std::string& key, const std::string& value) {
    // The members keep their order, so a dictionary with sorted keys stays sorted. A key that is
    // absent is not added, and the new value is written as a byte string whatever the old one was.
    BencodeWriter out;
    out.BeginDict();
    for (const RawMember& member : TopLevelMembers(dict)) {
        out.Key(member.key);
        if (member.key == key) {
            out.Bytes(value);
        } else {
            // Copied as the bytes they were, so nothing but the replaced value can differ from
            // what rtorrent wrote.
            out.Raw(member.raw);
        }
    }
    return out.End().Finish();
}

// The fixture's session and payload in a directory of their own: the session's directories
// moved there, the payload's mtimes as rtorrent recorded them (git keeps none).
class RTorrentFixture : public ::testing::Test {
protected:
    // expected.json comes first, because the moved paths and the mtimes are both taken from it.
    // The session is rewritten to point into payload(), then the payload is copied there, and the
    // mtimes are set last.
    void SetUp() override {
        expected = ReadJson(kFixture / "expected.json");
        const std::string from = expected["download_dir"].asString();
        fs::create_directories(session());
        for (const fs::directory_entry& entry : fs::directory_iterator(kFixture / "session")) {
            std::string bytes = ReadFile(entry.path());
            if (entry.path().extension() == ".rtorrent") {
                const Document state = DecodeBencode(bytes);
                const std::string dir(state.Root().Find("directory")->AsBytes());
                // Swaps the recorded download directory for payload(): with "/old" as
                // download_dir, "/old/folder" becomes payload() + "/folder". The prefix is cut by
                // length alone, so each directory in the fixture has to lie at or below
                // download_dir.
                bytes = Replaced(bytes, "directory", payload().string() + dir.substr(from.size()));
            }
            WriteFile(session() / entry.path().filename(), bytes);
        }
        fs::create_directories(payload());
        // The iterator gives a directory before what is in it, so the folder exists by the time
        // copy_file needs it.
        for (fs::recursive_directory_iterator it(kFixture / "payload"), end; it != end; ++it) {
            const fs::path to = payload() / fs::relative(it->path(), kFixture / "payload");
            if (fs::is_directory(it->path())) {
                fs::create_directories(to);
            } else {
                fs::copy_file(it->path(), to);
            }
        }
        // Has to follow the copying, which gives the files new mtimes. With those, the reader
        // would take them for changed since the save and hash them, and the tests of trusted
        // pieces would prove nothing.
        RestoreMtimes();
    }

    // Sets the mtime of each file listed in expected.json, not just of one that was changed. A
    // test that wants a different mtime must therefore set it after its last ChangeByteOfPiece.
    void RestoreMtimes() {
        for (const std::string& rel : expected["mtimes"].getMemberNames()) {
            fs::last_write_time(payload() / rel, expected["mtimes"][rel].asInt64());
        }
    }

    // Flips the first byte of piece (of pieceLength bytes) in file, leaving its mtime as it was.
    void ChangeByteOfPiece(const std::string& file, std::uint64_t offsetInFile) {
        // Opened for both reading and writing, which keeps the contents; output alone would
        // truncate the file. The offset counts from the start of this file, not of the payload,
        // and has to lie inside it.
        std::fstream stream((payload() / file).string(),
                            std::ios::in | std::ios::out | std::ios::binary);
        stream.seekg(static_cast<std::streamoff>(offsetInFile));
        // The exclusive or with 0xFF inverts all eight bits, so the byte is sure to differ
        // whatever it was.
        const char byte = static_cast<char>(stream.get() ^ 0xFF);
        // get() moved the position on by one, and a file stream needs a seek between reading and
        // writing anyway.
        stream.seekp(static_cast<std::streamoff>(offsetInFile));
        stream.put(byte);
        // Closed before the mtimes are restored, since a buffered byte flushed later would set the
        // mtime again.
        stream.close();
        RestoreMtimes();
    }

    // Reads the whole session through a new RTorrentSource on each call, so a test makes its
    // changes to files first and calls this afterwards. The boxes are keyed by lower-case
    // info-hash.
    std::map<std::string, Box> Read() {
        MigrationTransaction provider(true);
        RTorrentSource boxes(session(), provider);
        std::map<std::string, Box> read;
        // The same Box is passed to Next each round and copied into the map, so a field that Next
        // left alone would carry over from the torrent before and show up in the comparisons.
        for (Box box; boxes.Next(box);) {
            read[box.infoHash] = box;
        }
        return read;
    }

    // Finds a torrent by the short name the fixture gave it, such as "seed". An unknown name
    // throws instead of yielding a null value, whose numbers would read as 0 and could let a test
    // pass. The reference points into expected and lives as long as the fixture.
    const Json::Value& Torrent(const std::string& key) const {
        for (const std::string& hash : expected["torrents"].getMemberNames()) {
            if (expected["torrents"][hash]["key"].asString() == key) {
                return expected["torrents"][hash];
            }
        }
        throw std::runtime_error("no torrent " + key);
    }

    fs::path session() const { return dir.path() / "session"; }
    fs::path payload() const { return dir.path() / "payload"; }

    // GoogleTest makes a new fixture object for each test, so the tests share neither files nor
    // changes to them.
    TempDir dir;
    Json::Value expected;
};

// Per piece, whether all its blocks are done.
std::vector<bool> Present(const Box& box) {
    // The files are taken as one run of bytes, the way pieces cover them. A magnet has no files,
    // so its total is 0 and the result is empty; otherwise pieceLength must not be 0, or the loop
    // would not advance.
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : box.files) {
        total += file.length;
    }
    std::vector<bool> pieces;
    for (std::uint64_t start = 0; start < total; start += box.pieceLength) {
        bool done = true;
        // The range of blocks includes its last one. With 70000 bytes, pieces of 32768 and blocks
        // of 16384, the piece at 65536 has only block 4, as (70000 - 1) / 16384 is 4. Without the
        // min the range would run on to block 5, past the end of box.blocks.
        for (std::uint64_t block = start / box.blockSize;
             block <= (std::min(total, start + box.pieceLength) - 1) / box.blockSize; ++block) {
            done = done && box.blocks[block].isDone;
        }
        pieces.push_back(done);
    }
    return pieces;
}

// d.bitfield as hexadecimal text, most significant bit first; empty for a stopped torrent, whose
// resume data rtorrent reads only when it starts: then the first d.completed_chunks.
std::vector<bool> ReportedPieces(const Json::Value& reported) {
    const std::string hex = reported["d.bitfield"].asString();
    const auto count = reported["d.size_chunks"].asUInt64();
    std::vector<bool> pieces;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A hexadecimal digit holds four pieces. For "A8", piece 2 is bit 3 - 2 = 1 of A (1010),
        // which is set, and piece 4 is bit 3 of 8 (1000), also set. The loop stops at the chunk
        // count, so padding bits are not read. Without a bitfield, 3 completed chunks of 5 give
        // true, true, true, false, false.
        pieces.push_back(
            hex.empty() ? i < reported["d.completed_chunks"].asUInt64()
                        : (std::stoi(hex.substr(i / 4, 1), nullptr, 16) >> (3 - i % 4) & 1) != 0);
    }
    return pieces;
}

// Goes through the torrents of expected.json and looks each one up among those read. Together with
// the equal sizes, this rules out both a missing torrent and an extra one.
TEST_F(RTorrentFixture, EveryTorrentAsRtorrentReportedIt) {
    const std::map<std::string, Box> read = Read();
    ASSERT_EQ(read.size(), expected["torrents"].size());
    for (const std::string& hash : expected["torrents"].getMemberNames()) {
        const Json::Value& torrent = expected["torrents"][hash];
        const Json::Value& reported = torrent["reported"];
        const Json::Value& set = torrent["set"];
        SCOPED_TRACE(torrent["key"].asString());
        // ASSERT, because read.at() below would throw for a hash that is not there.
        ASSERT_EQ(read.count(Lower(hash)), 1u);
        const Box& box = read.at(Lower(hash));
        EXPECT_EQ(box.isPaused, reported["d.state"].asInt() == 0);
        EXPECT_EQ(box.labels, set.isMember("label")
                                  ? std::vector<std::string>{set["label"].asString()}
                                  : std::vector<std::string>{});
        // The front end's added time wins where the fixture set one; otherwise the time of the
        // first start stands in for it.
        EXPECT_EQ(box.addedTime, set.isMember("addtime")
                                     ? set["addtime"].asInt64()
                                     : reported["d.timestamp.started"].asInt64());
        EXPECT_EQ(box.completedTime, reported["d.timestamp.finished"].asInt64());
        EXPECT_EQ(box.uploadedBytes, reported["d.up.total"].asUInt64());
        EXPECT_EQ(box.downloadedBytes, reported["d.down.total"].asUInt64());
        // Taking off 2 puts rtorrent's 1, 2 and 3 on -1, 0 and 1, the range given to
        // ToBoxPriority.
        EXPECT_EQ(box.bandwidthPriority, ToBoxPriority(reported["d.priority"].asInt() - 2, -1, 1));
        std::vector<std::vector<std::string>> tiers;
        for (const Json::Value& tracker : reported["trackers"]) {
            // Disabled trackers are not expected in the box, and each enabled one is expected as a
            // tier of its own.
            if (tracker["t.is_enabled"].asInt() == 1) {
                tiers.push_back({tracker["t.url"].asString()});
            }
        }
        EXPECT_EQ(box.trackers, tiers);
        // The same swap of prefixes as in SetUp, since the reported paths are those of the machine
        // the fixture was made on.
        const std::string directory =
            payload().string() +
            reported["d.directory"].asString().substr(expected["download_dir"].asString().size());
        // A magnet whose metainfo has not arrived has no pieces or files to compare, so its checks
        // end with the continue. Its name is compared with a fixed text, so a second magnet of
        // another name in the fixture would need a change here.
        if (reported["d.is_meta"].asInt() == 1) {
            EXPECT_TRUE(box.metainfo.empty());
            EXPECT_EQ(box.magnetUri, set["magnet"].asString());
            EXPECT_EQ(box.name, "Magnet Only é");
            EXPECT_EQ(box.savePath, directory);
            EXPECT_TRUE(box.files.empty());
            continue;
        }
        EXPECT_EQ(box.name, reported["d.name"].asString());
        // For a torrent of several files rtorrent's directory is the torrent's own folder, while
        // savePath is the directory that holds the folder. For a single file the two are the same.
        EXPECT_EQ(box.savePath, reported["d.is_multi_file"].asInt() == 1
                                    ? fs::path(directory).parent_path().string()
                                    : directory);
        EXPECT_FALSE(box.completionUnknown);
        EXPECT_EQ(box.pieceLength, reported["d.chunk_size"].asUInt64());
        EXPECT_EQ(box.blockSize, 16384u);
        EXPECT_EQ(box.blocks.size(), BlocksCovering(PayloadBytes(box.files), 16384));
        EXPECT_EQ(Present(box), ReportedPieces(reported));
        // ASSERT, because the loop indexes box.files by the position of the reported file.
        ASSERT_EQ(box.files.size(), reported["files"].size());
        const std::string folder = fs::path(directory).filename().string();
        for (Json::ArrayIndex i = 0; i < reported["files"].size(); ++i) {
            const Json::Value& file = reported["files"][i];
            SCOPED_TRACE(file["f.path"].asString());
            EXPECT_EQ(box.files[i].length, file["f.size_bytes"].asUInt64());
            EXPECT_EQ(box.files[i].doNotDownload, file["f.priority"].asInt() == 0);
            // rtorrent's file priorities are 0 for off, 1 for normal and 2 for high. Off shows
            // only in doNotDownload and leaves the priority at 0, normal is 0 as well, and high
            // becomes 20.
            EXPECT_EQ(box.files[i].priority, file["f.priority"].asInt() == 2 ? 20 : 0);
            // Only the moved torrent's folder has a name of its own.
            EXPECT_EQ(box.files[i].path,
                      set["moved_to"].isString() ? folder + "/" + file["f.path"].asString() : "");
        }
    }
}

// Chunks downloaded within 15 minutes of rtorrent's save are "uncertain": hashed, and present
// only when they match. A trusted chunk (a hashed seed whose mtime is unchanged) is not read.
TEST_F(RTorrentFixture, UncertainPiecesCountOnlyWhenTheirHashMatches) {
    const Json::Value& multi = Torrent("multi");
    const Json::Value& seed = Torrent("seed");
    const auto pieceLength = multi["reported"]["d.chunk_size"].asUInt64();
    // Piece 2 starts at pieceLength * 2 in the payload. Taking off 40000 turns that into an offset
    // in bravo.txt, which is right as long as the files before it add up to 40000 bytes.
    ChangeByteOfPiece("rt multi ünï/bravo dir/bravo.txt", pieceLength * 2 - 40000);  // piece 2
    // The torrent is a single file, so the offset in the payload is also the offset in the file.
    ChangeByteOfPiece("rt-seed.bin", pieceLength * 3);
    const std::map<std::string, Box> read = Read();
    std::vector<bool> multiPieces = ReportedPieces(multi["reported"]);
    // Only the uncertain piece whose byte was flipped is lost; the other uncertain ones still
    // match their hashes and stay.
    multiPieces[2] = false;
    EXPECT_EQ(Present(read.at(Lower(multi["reported"]["d.hash"].asString()))), multiPieces);
    // Piece 3 is still expected as present although its byte was flipped: that is how the test
    // sees that a trusted chunk was not read.
    EXPECT_EQ(Present(read.at(Lower(seed["reported"]["d.hash"].asString()))),
              ReportedPieces(seed["reported"]));
}

// rtorrent hashes again every file whose mtime or size is not what its resume data says; so does
// the reader, and then only the changed piece is missing.
TEST_F(RTorrentFixture, FilesTouchedSinceTheSaveAreHashed) {
    const Json::Value& seed = Torrent("seed");
    const auto pieceLength = seed["reported"]["d.chunk_size"].asUInt64();
    ChangeByteOfPiece("rt-seed.bin", pieceLength * 3);
    // Comes after ChangeByteOfPiece, which would set the recorded mtime again. One second of
    // difference is enough to have the file hashed.
    fs::last_write_time(payload() / "rt-seed.bin", expected["mtimes"]["rt-seed.bin"].asInt64() + 1);
    // Here it is the size that differs from the resume data. The new end has to fall inside the
    // last piece, or more than pieces.back() would be lost.
    fs::resize_file(payload() / "rt-watched.bin", 99999);
    const std::map<std::string, Box> read = Read();
    std::vector<bool> pieces = ReportedPieces(seed["reported"]);
    // The same flipped byte as in the test above, now noticed because the file is no longer
    // trusted.
    pieces[3] = false;
    EXPECT_EQ(Present(read.at(Lower(seed["reported"]["d.hash"].asString()))), pieces);
    const Json::Value& watched = Torrent("watched")["reported"];
    std::vector<bool> watchedPieces = ReportedPieces(watched);
    watchedPieces.back() = false;
    EXPECT_EQ(Present(read.at(Lower(watched["d.hash"].asString()))), watchedPieces);
}

}  // namespace

namespace {

// Every torrent read from the fixture written again into a new session; what rtorrent keeps of
// it must come out as rtorrent wrote it.
TEST_F(RTorrentFixture, WrittenAgainAsRtorrentWroteIt) {
    const fs::path target = dir.path() / "target";
    fs::create_directories(target);
    {
        // The transaction has a scope of its own and is committed at its end, so the comparisons
        // below read the session as it is finally left on disk.
        MigrationTransaction transaction(true);
        for (const auto& [hash, box] : Read()) {
            std::vector<fs::path> staged;
            WriteSessionTorrent(target, box, transaction, staged);
            // Three files for each torrent: the metainfo, the ".rtorrent" state and the
            // ".libtorrent_resume" data, which are the ones compared below.
            EXPECT_EQ(staged.size(), 3u);
        }
        transaction.Commit();
    }
    for (const std::string& hash : expected["torrents"].getMemberNames()) {
        const Json::Value& reported = expected["torrents"][hash]["reported"];
        SCOPED_TRACE(expected["torrents"][hash]["key"].asString());
        const Bdecoded state = Bdecode(ReadFile(target / (hash + ".torrent.rtorrent")));
        const Bdecoded original = Bdecode(ReadFile(session() / (hash + ".torrent.rtorrent")));
        // Some of these are strings and some are integers. Comparing both members of Bdecoded
        // covers either kind without a list of which key is which.
        for (const char* key : {"directory", "state", "priority", "custom1", "timestamp.finished",
                                "total_uploaded", "total_downloaded"}) {
            EXPECT_EQ(state[key].bytes, original[key].bytes) << key;
            EXPECT_EQ(state[key].integer, original[key].integer) << key;
        }
        // Without the front end's added time, the first start stands for it, and is kept as one.
        EXPECT_EQ(state["custom"]["addtime"].bytes,
                  original.Has("custom") ? original["custom"]["addtime"].bytes
                                         : std::to_string(original["timestamp.started"].integer));
        const Bdecoded resume = Bdecode(ReadFile(target / (hash + ".torrent.libtorrent_resume")));
        const Bdecoded before =
            Bdecode(ReadFile(session() / (hash + ".torrent.libtorrent_resume")));
        // The reader has already settled the uncertain pieces by hashing them, so none are left to
        // list as uncertain.
        EXPECT_FALSE(resume.Has("uncertain_pieces"));
        EXPECT_FALSE(resume.Has("peers"));
        if (reported["d.is_meta"].asInt() == 1) {
            const Bdecoded standIn = Bdecode(ReadFile(target / (hash + ".torrent")));
            const Bdecoded rtorrents = Bdecode(ReadFile(session() / (hash + ".torrent")));
            EXPECT_EQ(standIn["info"].Keys(), rtorrents["info"].Keys());
            for (const char* key : {"name", "pieces"}) {
                EXPECT_EQ(standIn["info"][key].bytes, rtorrents["info"][key].bytes) << key;
            }
            EXPECT_EQ(standIn["magnet-uri"].bytes, rtorrents["magnet-uri"].bytes);
            EXPECT_EQ(standIn["announce"].bytes, rtorrents["announce"].bytes);
            EXPECT_EQ(resume["bitfield"].integer, 0);
            continue;
        }
        // Byte for byte, because the info-hash is taken over bytes of this file and another
        // spelling of the same values could change it.
        EXPECT_EQ(ReadFile(target / (hash + ".torrent")),
                  ReadFile(session() / (hash + ".torrent")));
        for (const char* key : {"chunks_done", "chunks_wanted", "complete"}) {
            EXPECT_EQ(state[key].integer, original[key].integer) << key;
        }
        // A bitfield may be a count, for all or none, or a string of bits. The kind is compared
        // too, so the writer has to choose the same form as rtorrent did.
        EXPECT_EQ(resume["bitfield"].kind, before["bitfield"].kind);
        EXPECT_EQ(resume["bitfield"].integer, before["bitfield"].integer);
        EXPECT_EQ(resume["bitfield"].bytes, before["bitfield"].bytes);
        // ASSERT, because the loop indexes both lists by the same position.
        ASSERT_EQ(resume["files"].list.size(), before["files"].list.size());
        for (std::size_t i = 0; i < before["files"].list.size(); ++i) {
            for (const char* key : {"completed", "mtime", "priority"}) {
                EXPECT_EQ(resume["files"].list[i][key].integer,
                          before["files"].list[i][key].integer)
                    << key << " of file " << i;
            }
        }
        // The trackers rtorrent lists beside the metainfo's: those it keeps as they are need no
        // entry, those disabled or added do.
        std::map<std::string, std::string> trackers, trackersBefore;
        // Both sides are reduced to a map from URL to "enabled/group", or just "enabled" without a
        // group: a disabled tracker of the metainfo gives "0", an added one in group 1 gives
        // "1/1". A URL listed on one side only makes the maps differ, while a missing "trackers"
        // counts the same as an empty one.
        for (const Bdecoded* from : {&resume, &before}) {
            auto& into = from == &resume ? trackers : trackersBefore;
            if (!from->Has("trackers")) {
                continue;
            }
            for (const auto& [url, entry] : (*from)["trackers"].dict) {
                into[url] =
                    std::to_string(entry["enabled"].integer) +
                    (entry.Has("group") ? "/" + std::to_string(entry["group"].integer) : "");
            }
        }
        EXPECT_EQ(trackers, trackersBefore);
    }
}

}  // namespace
