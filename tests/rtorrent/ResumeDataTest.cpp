// libtorrent 0.13's resume data read as rtorrent reads it; the metainfo's facts; and pieces
// hashed where they lie.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/Exception.h"
#include "io/MigrationTransaction.h"
#include "rtorrent/Metainfo.h"
#include "rtorrent/PieceCheck.h"
#include "rtorrent/ResumeData.h"
#include "rtorrent/SessionState.h"
#include "rtorrent/SyntheticTorrent.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Three files, 70000 bytes in five pieces of 16 KiB.
SyntheticTorrent ThreeFiles() {
    // Neither boundary between files falls on a piece boundary: piece 1 (16384 to 32767) holds the
    // end of a.bin and the start of sub/b.bin, and piece 3 (49152 to 65535) goes over into c.bin
    // at 50000. The last piece has only 70000 - 65536 = 4464 bytes.
    SyntheticTorrent torrent;
    torrent.files = {{"a.bin", 20000}, {"sub/b.bin", 30000}, {"c.bin", 20000}};
    torrent.trackers = {{"http://one/announce"}, {"http://two/announce", "http://three/announce"}};
    return torrent;
}

Metainfo ThreeFilesMetainfo() {
    // The decoded Document is a temporary that is gone once this returns, so the Metainfo must not
    // refer to its bytes.
    return ReadMetainfo(DecodeBencode(ThreeFiles().Metainfo()).Root());
}

// The metainfo gives the number of pieces and files that the resume data is checked against, so
// each resume text in these tests has to suit ThreeFiles().
ResumeData Read(const std::string& resume) {
    return ReadResumeData(DecodeBencode(resume).Root(), ThreeFilesMetainfo());
}

// One entry for each of the three files, with the priorities 1, 0 and 2 and an mtime on the last
// alone. It is a key with its value, to be put inside a dictionary after "bitfield", where the
// order of keys wants it.
const std::string kFiles = "5:filesld8:priorityi1eed8:priorityi0eed5:mtimei7e8:priorityi2eee";

// An empty vector means that the bitfield could not be used, which is not the same as five times
// false. A count is accepted only as 0 or as the number of pieces, and the list of files must be
// as long as the torrent's. The byte A8 is 10101000: its first five bits are the pieces and the
// other three are padding.
TEST(ResumeDataTest, BitfieldAsLibtorrentReadsIt) {
    const struct {
        const char* what;
        std::string resume;
        std::vector<bool> pieces;
    } cases[] = {
        {"all as a count", "d8:bitfieldi5e" + kFiles + "e", {true, true, true, true, true}},
        {"none", "d8:bitfieldi0e" + kFiles + "e", {false, false, false, false, false}},
        {"another count", "d8:bitfieldi3e" + kFiles + "e", {}},
        {"bits, most significant first",
         "d8:bitfield1:\xA8" + kFiles + "e",
         {true, false, true, false, true}},
        {"bits of the wrong length", std::string("d8:bitfield2:\xA8\0", 15) + kFiles + "e", {}},
        {"no files", "d8:bitfieldi5ee", {}},
        {"a file short", "d8:bitfieldi5e5:filesld8:priorityi1eed8:priorityi1eeee", {}},
        {"no bitfield", "d" + kFiles + "e", {}},
        {"not a dictionary", "le", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.resume).pieces, c.pieces) << c.what;
    }
    const ResumeData data = Read("d8:bitfieldi5e" + kFiles + "e");
    ASSERT_EQ(data.files.size(), 3u);
    EXPECT_EQ(data.files[1].priority, 0);
    EXPECT_EQ(data.files[2].priority, 2);
    EXPECT_EQ(data.files[2].mtime, 7);
    // A missing mtime has to stay distinct from an mtime of 0.
    EXPECT_FALSE(data.files[0].mtime.has_value());
}

TEST(ResumeDataTest, UncertainPiecesWithinThePayloadOnce) {
    // Each index takes four bytes, the highest first. The payload has pieces 0 to 4, so 256 is
    // dropped, the second 3 is dropped as a repeat, and the rest come out in ascending order. The
    // explicit length keeps the zero bytes in the string.
    const std::string indices("\0\0\0\3\0\0\0\1\0\0\0\3\0\0\1\0", 16);  // 3, 1, 3, 256
    EXPECT_EQ(Read("d16:uncertain_pieces16:" + indices + "e").uncertainPieces,
              (std::vector<std::uint64_t>{1, 3}));
}

TEST(ResumeDataTest, TrackersRtorrentUses) {
    // A disabled tracker leaves its tier, and a tier left empty disappears. An extra tracker joins
    // the tier its group names, so group 0 puts "xtr" beside "one"; group 7 is beyond the two
    // tiers there are, so "new" gets one of its own at the end. A disabled extra is not added at
    // all.
    const struct {
        const char* what;
        std::string trackers;
        std::vector<std::vector<std::string>> tiers;
    } cases[] = {
        {"none listed",
         "de",
         {{"http://one/announce"}, {"http://two/announce", "http://three/announce"}}},
        {"one disabled",
         "d19:http://two/announced7:enabledi0eee",
         {{"http://one/announce"}, {"http://three/announce"}}},
        {"a whole tier disabled",
         "d21:http://three/announced7:enabledi0ee19:http://two/announced7:enabledi0eee",
         {{"http://one/announce"}}},
        {"an extra one in a group and in a new one",
         "d19:http://new/announced7:enabledi1e13:extra_trackeri1e5:groupi7ee"
         "19:http://xtr/announced7:enabledi1e13:extra_trackeri1e5:groupi0eee",
         {{"http://one/announce", "http://xtr/announce"},
          {"http://two/announce", "http://three/announce"},
          {"http://new/announce"}}},
        {"an extra one disabled",
         "d19:http://new/announced7:enabledi0e13:extra_trackeri1e5:groupi1eee",
         {{"http://one/announce"}, {"http://two/announce", "http://three/announce"}}},
    };
    for (const auto& c : cases) {
        const ResumeData data = Read("d8:trackers" + c.trackers + "e");
        EXPECT_EQ(SessionTrackers(ThreeFilesMetainfo(), data), c.tiers) << c.what;
    }
}

TEST(MetainfoTest, FactsOfTheTorrent) {
    const Metainfo metainfo = ThreeFilesMetainfo();
    EXPECT_TRUE(metainfo.multiFile);
    EXPECT_EQ(metainfo.name, "synthetic");
    EXPECT_EQ(metainfo.paths, (std::vector<std::string>{"a.bin", "sub/b.bin", "c.bin"}));
    // Five pieces with a SHA-1 digest of 20 bytes each, kept as one string.
    EXPECT_EQ(metainfo.pieces.size(), 5u * 20);
    ASSERT_EQ(metainfo.files.size(), 3u);
    EXPECT_EQ(metainfo.files[1].length, 30000u);
    EXPECT_EQ(metainfo.infoHash, ThreeFiles().MakeBox("/").infoHash);
}

// rtorrent goes by "name", other clients prefer "name.utf-8" where there is one, and the metainfo
// keeps both. For a single file the path is the name itself, so the two lists of paths differ in
// the same way.
TEST(MetainfoTest, RtorrentsNamesAndTheOthers) {
    SyntheticTorrent torrent;
    torrent.files = {{"", 100}};
    torrent.utf8Name = "únï.bin";
    const Metainfo metainfo = ReadMetainfo(DecodeBencode(torrent.Metainfo()).Root());
    EXPECT_EQ(metainfo.name, "synthetic");
    EXPECT_EQ(metainfo.preferredName, "únï.bin");
    EXPECT_EQ(metainfo.paths, std::vector<std::string>{"synthetic"});
    EXPECT_EQ(metainfo.preferredPaths, std::vector<std::string>{"únï.bin"});
    EXPECT_TRUE(metainfo.canonicalInfo);
    // The keys are valid but "name" stands before "length", which sorted bencode does not allow.
    const std::string unordered =
        "d4:infod4:name1:x6:lengthi5e12:piece lengthi16384e6:pieces20:" + std::string(20, 'x') +
        "ee";
    EXPECT_FALSE(ReadMetainfo(DecodeBencode(unordered).Root()).canonicalInfo);
}

// rtorrent refuses an info dictionary that bencoding would not write so: each way of writing it
// otherwise, at the top of the info and deeper down.
TEST(MetainfoTest, CanonicalInfoAsBencodingWritesIt) {
    // The keys after "length" are in order, and those put before it begin with "a" or "b", so the
    // only irregularity in a case is the one it plants.
    const std::string rest = "12:piece lengthi16384e6:pieces20:" + std::string(20, 'x');
    const struct {
        std::string before;  // members of the info before "length"
        std::string length;  // the value of "length" (5 bytes)
        bool canonical;
    } cases[] = {
        {"", "i5e", true},
        {"1:ali1ei-2e1:xe1:bd1:a0:1:bi0ee", "i5e", true},
        {"1:ai123456789012345678901234567890e", "i5e", true},  // beyond 64 bits: as it is
        {"", "i05e", false},
        {"1:ai-0e", "i5e", false},
        {"1:a01:x", "i5e", false},       // a string's length with a leading zero
        {"01:a1:x", "i5e", false},       // a key's length with a leading zero
        {"1:b1:x1:a1:x", "i5e", false},  // keys out of order
        {"1:a1:x1:a1:y", "i5e", false},  // a key twice
        {"1:ali1ei02ee", "i5e", false},
        {"1:ad1:b0:1:a0:e", "i5e", false},
    };
    for (const auto& c : cases) {
        // The value of "length" is 5 in each case, as "i5e" or "i05e": what counts is how it is
        // written, not what it decodes to.
        const std::string bytes =
            "d4:infod" + c.before + "6:length" + c.length + "4:name1:x" + rest + "ee";
        EXPECT_EQ(ReadMetainfo(DecodeBencode(bytes).Root()).canonicalInfo, c.canonical) << bytes;
        // Both ways of reading the metainfo must judge alike, since one serves a source and the
        // other a target.
        EXPECT_EQ(ReadMetainfoFacts(DecodeBencode(bytes).Root()).canonicalInfo, c.canonical)
            << bytes;
    }
}

// A target's reading: the same facts without the info-hash and the digests it does not need,
// but the info-hash of a magnet's stand-in, which its pieces are.
TEST(MetainfoTest, FactsWithoutDigests) {
    const Metainfo full = ThreeFilesMetainfo();
    const Metainfo facts = ReadMetainfoFacts(DecodeBencode(ThreeFiles().Metainfo()).Root());
    EXPECT_TRUE(facts.infoHash.empty());
    EXPECT_TRUE(facts.pieces.empty());
    // The number of pieces is kept on its own, because it cannot be worked out from the digests
    // once those are left out.
    EXPECT_EQ(facts.pieceCount, 5u);
    EXPECT_EQ(full.pieceCount, 5u);
    EXPECT_EQ(facts.name, full.name);
    EXPECT_EQ(facts.paths, full.paths);
    EXPECT_EQ(facts.preferredPaths, full.preferredPaths);
    EXPECT_EQ(facts.trackers, full.trackers);
    EXPECT_EQ(facts.pieceLength, full.pieceLength);
    ASSERT_EQ(facts.files.size(), full.files.size());
    EXPECT_EQ(facts.files[1].length, full.files[1].length);
    // With "meta_download" set, the missing length and piece length are no error. The 20 bytes of
    // "pieces" are the info-hash itself, so twenty times 0x01 reads as "01" twenty times over.
    const std::string standIn =
        "d4:infod13:meta_downloadi1e4:name6:x.meta6:pieces20:" + std::string(20, '\x01') + "ee";
    const Metainfo magnet = ReadMetainfoFacts(DecodeBencode(standIn).Root());
    EXPECT_TRUE(magnet.metaDownload);
    EXPECT_EQ(magnet.infoHash, "0101010101010101010101010101010101010101");
}

// Where a torrent's data is as the other clients would look for it: a path of its own where
// rtorrent's differs from theirs.
TEST(SessionStateTest, PathsWhereRtorrentsDifferFromTheOthers) {
    // An empty path means that the data is where other clients would look under savePath anyway.
    // If the folder's name is not the torrent's, or "name.utf-8" would lead them to another name,
    // the path has to be spelled out for each file. A slash at the end of the directory makes no
    // difference.
    const struct {
        const char* what;
        SyntheticTorrent torrent;
        std::string directory;
        std::string savePath;
        std::vector<std::string> paths;
    } cases[] = {
        {"single file",
         [] {
             SyntheticTorrent t;
             t.files = {{"", 100}};
             return t;
         }(),
         "/d",
         "/d",
         {""}},
        {"single file with name.utf-8",
         [] {
             // Other clients would look for "ü.bin", but rtorrent keeps the data as "synthetic",
             // so even a single file needs its path.
             SyntheticTorrent t;
             t.files = {{"", 100}};
             t.utf8Name = "ü.bin";
             return t;
         }(),
         "/d",
         "/d",
         {"synthetic"}},
        {"folder", ThreeFiles(), "/d/synthetic", "/d", {"", "", ""}},
        {"folder of another name",
         ThreeFiles(),
         "/d/other/",
         "/d",
         {"other/a.bin", "other/sub/b.bin", "other/c.bin"}},
        {"folder with name.utf-8",
         [] {
             // The folder on disk has the plain name, while the others would expect "ü", so all
             // three files get a path.
             SyntheticTorrent t = ThreeFiles();
             t.utf8Name = "ü";
             return t;
         }(),
         "/d/synthetic",
         "/d",
         {"synthetic/a.bin", "synthetic/sub/b.bin", "synthetic/c.bin"}},
    };
    for (const auto& c : cases) {
        // Held in a variable so that the document is still there when its root is read in a later
        // statement.
        const Document metainfo = DecodeBencode(c.torrent.Metainfo());
        Box box = c.torrent.MakeBox("");
        // Builds a state with a directory and nothing else; "/d" gives "d9:directory2:/de". The
        // length is counted in bytes, as bencode wants it.
        ApplyState(DecodeBencode("d9:directory" + std::to_string(c.directory.size()) + ":" +
                                 c.directory + "e")
                       .Root(),
                   ReadMetainfo(metainfo.Root()), box);
        EXPECT_EQ(box.savePath, c.savePath) << c.what;
        std::vector<std::string> paths;
        for (const Box::FileInfo& file : box.files) {
            paths.push_back(file.path);
        }
        EXPECT_EQ(paths, c.paths) << c.what;
        EXPECT_TRUE(box.isPaused) << c.what;  // no "state": stopped
    }
}

TEST(MetainfoTest, RefusesWhatIsNoMetainfo) {
    // One digest of 20 bytes, which is what a payload of 5 bytes needs with pieces of 16384.
    const std::string pieces = "6:pieces20:" + std::string(20, 'x');
    const char* cases[] = {
        "de",
        "d4:infod4:name1:x12:piece lengthi16384eee",                        // no files
        "d4:infod6:lengthi5e4:name2:..12:piece lengthi16384e6:pieces0:ee",  // a name of ".."
        "d4:infod6:lengthi-1e4:name1:x12:piece lengthi16384e6:pieces0:ee",
        "d4:infod6:lengthi5e4:name1:x12:piece lengthi0e6:pieces0:ee",
        "d4:infod6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces0:ee",  // no digest
        "d4:infod5:filesld6:lengthi5e4:pathl2:..eee4:name1:x12:piece lengthi16384e6:pieces0:ee",
    };
    for (const char* bytes : cases) {
        EXPECT_THROW(ReadMetainfo(DecodeBencode(bytes).Root()), Exception) << bytes;
    }
    // The same torrent as in the case without a digest, now with one. It is accepted, so that case
    // is refused for its missing digest and not for something else in the text.
    EXPECT_NO_THROW(ReadMetainfo(
        DecodeBencode("d4:infod6:lengthi5e4:name1:x12:piece lengthi16384e" + pieces + "ee")
            .Root()));
}

TEST(PieceCheckTest, PiecesMatchOnlyAsTheMetainfoHasThem) {
    TempDir dir;
    const SyntheticTorrent torrent = ThreeFiles();
    std::vector<PieceCheck::File> files;
    for (std::size_t i = 0; i < torrent.files.size(); ++i) {
        files.push_back({dir.path() / torrent.files[i].first, torrent.files[i].second});
        // Written as the torrent has them at first, so that what fails to match later is due to
        // the changes below alone.
        WriteFile(files.back().path, torrent.FileBytes(i));
    }
    std::string changed = torrent.FileBytes(1);
    // Piece 2 starts at 32768 in the payload, and a.bin takes the first 20000 bytes, so its first
    // byte is at 12768 in b.bin.
    changed[16384 * 2 - 20000] ^= 1;  // the first byte of piece 2
    WriteFile(files[1].path, changed);
    // Piece 4 runs from 65536 to the end of the payload at 70000, so losing a single byte at the
    // end of c.bin is enough to spoil it.
    fs::resize_file(files[2].path, 19999);  // piece 4 cut short
    const Metainfo metainfo = ThreeFilesMetainfo();
    MigrationTransaction provider(true);
    PieceCheck check(files, metainfo.pieceLength, metainfo.pieces, provider);
    // The torrent has pieces 0 to 4; an index past the last one does not match, rather than being
    // an error.
    EXPECT_EQ((std::vector<bool>{check.Matches(0), check.Matches(1), check.Matches(2),
                                 check.Matches(3), check.Matches(4), check.Matches(5)}),
              (std::vector<bool>{true, true, false, true, false, false}));
    fs::remove(files[0].path);
    // A check of its own, made once a.bin is gone. Piece 0 lies in that file and piece 1 partly,
    // so both fail, while piece 3 needs only b.bin and the start of c.bin, which are intact.
    PieceCheck missing(files, metainfo.pieceLength, metainfo.pieces, provider);
    EXPECT_FALSE(missing.Matches(0));
    EXPECT_FALSE(missing.Matches(1));  // a.bin's end and b.bin's start
    EXPECT_TRUE(missing.Matches(3));
}

}  // namespace
