/*
 * Checks that a DelugeTorrentStateIterator turns a pickled torrent list, bencoded fast-resume data
 * and .torrent files into one Box per torrent. The tests fill the fixture's JSON trees, which are
 * encoded to Deluge's formats and decoded again when an iterator is built, so the decoders take
 * part in each result. Add must run before AddResume or Id for the same label, because it computes
 * the real info-hash that they look up. A torrent that cannot be read must throw from Next, leave
 * the caller's Box alone and let the following call go on with the next torrent. The last test
 * replaces the memory provider with real files and lets eight threads draw from one iterator.
 */
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DelugeTestSupport.h"
#include "MemoryFileProvider.h"
#include "common/Printable.h"
#include "common/TorrentError.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "io/MigrationTransaction.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

// The files need not exist on disk, as the memory provider answers for them. The directory also
// appears in the message expected for a torrent file that cannot be opened.
const boost::filesystem::path kStateDir = "/config/state";

// An empty path leaves "path" out of the dictionary altogether, since the member is created by the
// first append.
Json::Value File(const std::vector<std::string>& path, Json::Int64 length) {
    Json::Value file;
    for (const std::string& component : path) {
        file["path"].append(component);
    }
    file["length"] = length;
    return file;
}

// With no files the "files" member is absent, which leaves room for SingleFile's "length".
// "pieces" is one 20-byte digest whatever the payload's length, so the number of pieces cannot be
// read from it. The id is a hash of "info" alone: equal arguments give equal ids, and torrents
// that must differ in one test need another name, length or piece length.
Json::Value Metainfo(const std::string& name, const std::vector<Json::Value>& files,
                     Json::Int64 pieceLength = 32768) {
    Json::Value torrent;
    torrent["announce"] = "http://tracker.invalid/announce";
    Json::Value& info = torrent["info"];
    info["name"] = name;
    info["piece length"] = pieceLength;
    info["pieces"] = std::string(20, '\0');
    for (const Json::Value& file : files) {
        info["files"].append(file);
    }
    return torrent;
}

// The single-file form of a metainfo has "length" directly in "info" and no "files" list.
Json::Value SingleFile(const std::string& name, Json::Int64 length) {
    Json::Value torrent = Metainfo(name, {});
    torrent["info"]["length"] = length;
    return torrent;
}

// Nests when applied twice: List(List(1)) is [[1]], the shape of a tracker list with one tier of
// one entry.
Json::Value List(const Json::Value& element) {
    Json::Value list(Json::arrayValue);
    list.append(element);
    return list;
}

// Without priorities the entry has no "file_priorities" member at all. A test that wants an empty
// list must set one itself, as absent and empty are different input.
Json::Value Entry(const std::string& id, const std::vector<int>& priorities) {
    Json::Value entry;
    entry["torrent_id"] = id;
    for (const int priority : priorities) {
        entry["file_priorities"].append(priority);
    }
    return entry;
}

// A torrent list with metainfo files and fast-resume entries in memory.
class DelugeTorrentStateIteratorTest : public ::testing::Test {
protected:
    // Null until a test subscripts it, which makes it a dictionary. Left null it is pickled as
    // None, and the iterator's constructor refuses that.
    Json::Value state;
    Json::Value fastResume;  // null: no fast-resume file
    // Keyed by the real id, so a test fills it after Add, through Id.
    DelugeLabels labels;
    // Holds the .torrent files by full path and records the paths opened. It lives as long as the
    // test, so loops over cases clear what would otherwise carry over.
    MemoryFileProvider provider;
    std::map<std::string, std::string> ids;  // a test's name of a torrent to its real id

    // The id of the torrent the test named label (which Add gave its info-hash).
    std::string Id(const std::string& label) const {
        // A label that Add never saw stands for itself, so a test that writes its entry by hand
        // can pass a real 40-digit id to AddResume.
        const auto found = ids.find(label);
        return found != ids.end() ? found->second : label;
    }

    // Adds the entry, whose "torrent_id" is a name for the test, under the torrent's real id.
    void Add(Json::Value entry, const Json::Value& torrent) {
        // The id has to be the hash of the tree stored below, or the iterator would report a
        // mismatch instead of what the test is about. The entry comes by value, so replacing the
        // label leaves the caller's copy alone.
        const std::string id = InfoHashOf(torrent);
        ids[entry["torrent_id"].asString()] = id;
        entry["torrent_id"] = id;
        // The default is for an absent path. A member that is present but null stays, which lets a
        // test store None as the save path.
        if (!entry.isMember("save_path")) {
            entry["save_path"] = "/data";
        }
        state["torrents"].append(entry);
        provider.files[kStateDir / (id + ".torrent")] = Bencode(torrent);
    }

    void AddResume(const std::string& label, const Json::Value& resume) {
        // The data is bencoded twice: here into a string, and again with the whole dictionary in
        // Iterator, as the file maps each id to a string that holds bencoding. The tree is encoded
        // at this moment, so later changes to it need another call, which replaces the entry.
        fastResume[Id(label)] = Bencode(resume);
    }

    // Each call encodes the trees as they are now and starts from the first torrent, so a test may
    // change the state and ask again. The protocol is passed apart from the bytes, which Pickle
    // writes as protocol 2 in any case.
    std::unique_ptr<DelugeTorrentStateIterator> Iterator(int pickleProtocol = 0) {
        std::optional<Document> resume;
        // A null tree becomes an absent document. An empty list is not null, so it does reach the
        // iterator and can be refused there.
        if (!fastResume.isNull()) {
            resume = DecodeBencode(Bencode(fastResume));
        }
        return std::make_unique<DelugeTorrentStateIterator>(kStateDir, DecodePickle(Pickle(state)),
                                                            std::move(resume), labels, provider,
                                                            pickleProtocol);
    }

    // The one torrent of the list; fails the test if there are more or none.
    Box Only(int pickleProtocol = 0) {
        auto iterator = Iterator(pickleProtocol);
        Box box;
        EXPECT_TRUE(iterator->Next(box));
        // A second Box takes the call that must find the end, so the record returned is exactly
        // what the first call wrote.
        Box after;
        EXPECT_FALSE(iterator->Next(after));
        return box;
    }

    // The message of the failure of the first torrent, which must leave box alone; the torrent
    // after it must come next.
    std::string FirstFailure() {
        // Expects the state to hold one failing torrent and nothing else. The good one is appended
        // to the state itself, so a test that calls this more than once must reset the state in
        // between.
        Add(Entry("after", {1}), SingleFile("after.bin", 1));
        auto iterator = Iterator();
        Box box;
        // A marker that no record can produce, since an info-hash is 40 hexadecimal digits. If it
        // is still there after the throw, Next had not begun to fill the Box.
        box.infoHash = "untouched";
        std::string message;
        try {
            iterator->Next(box);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(box.infoHash, "untouched");
        // The same iterator goes on after the throw: it must neither repeat the failed torrent nor
        // end the list early.
        EXPECT_TRUE(iterator->Next(box));
        EXPECT_EQ(box.infoHash, Id("after"));
        EXPECT_FALSE(iterator->Next(box));
        return message;
    }
};

TEST_F(DelugeTorrentStateIteratorTest, ReadsEveryField) {
    // The files make 50000 bytes in pieces of 32768. The boundary between them at byte 20000 falls
    // inside the second block, so blocks and files do not line up.
    const Json::Value torrent = Metainfo("set", {File({"a"}, 20000), File({"d", "b"}, 30000)});
    Json::Value entry = Entry("0123abcd", {1, 2});
    entry["paused"] = true;
    entry["save_path"] = "/srv/d\xc3\xa9";
    entry["stop_at_ratio"] = true;
    entry["stop_ratio"] = 1.25;
    entry["max_download_speed"] = 50.0;
    entry["max_upload_speed"] = -1;
    Add(entry, torrent);
    Json::Value resume;
    resume["added_time"] = 1300000000;
    resume["completed_time"] = 1300000500;
    // Above 4294967295, so a count cut to 32 bits would show.
    resume["total_downloaded"] = Json::Int64(5000000000);
    resume["total_uploaded"] = 42;
    resume["blocks per piece"] = 2;
    // The s suffix keeps the zero byte. As a plain C string the value would end after the first
    // byte and the second piece would have no flag.
    resume["pieces"] = "\1\0"s;
    // Each file has a pair of its size on disk and its time, in the order of the metainfo's files.
    resume["file sizes"][0].append(20000);
    resume["file sizes"][0].append(1300000300);
    resume["file sizes"][1].append(12000);
    resume["file sizes"][1].append(1300000200);
    AddResume("0123abcd", resume);

    const Box box = Only();
    EXPECT_EQ(box.infoHash, Id("0123abcd"));
    EXPECT_EQ(box.metainfo, Bencode(torrent));
    EXPECT_EQ(box.addedTime, 1300000000);
    EXPECT_EQ(box.completedTime, 1300000500);
    EXPECT_TRUE(box.isPaused);
    EXPECT_EQ(box.downloadedBytes, 5000000000u);
    EXPECT_EQ(box.uploadedBytes, 42u);
    EXPECT_EQ(box.corruptedBytes, 0u);
    EXPECT_EQ(box.savePath, "/srv/d\xc3\xa9");
    EXPECT_EQ(box.blockSize, 16384u);
    EXPECT_EQ(box.ratioLimit.mode, Box::LimitMode::Enabled);
    EXPECT_EQ(box.ratioLimit.value, 1.25);
    EXPECT_EQ(box.downloadSpeedLimit.mode, Box::LimitMode::Enabled);
    // Deluge's 50 KiB/s times 1024 is 51200 bytes per second. The upload speed of -1 below means
    // no limit of the torrent's own and leaves the value at 0.
    EXPECT_EQ(box.downloadSpeedLimit.value, 51200.0);
    EXPECT_EQ(box.uploadSpeedLimit.mode, Box::LimitMode::UseGlobal);
    EXPECT_EQ(box.uploadSpeedLimit.value, 0.0);
    ASSERT_EQ(box.files.size(), 2u);
    EXPECT_EQ(box.files[0].length, 20000u);
    EXPECT_EQ(box.files[0].sizeOnDisk, 20000u);
    EXPECT_EQ(box.files[0].lastCheckedTime, 1300000300);
    EXPECT_EQ(box.files[0].priority, 0);
    EXPECT_FALSE(box.files[0].doNotDownload);
    EXPECT_EQ(box.files[0].path, "");
    EXPECT_EQ(box.files[1].length, 30000u);
    // The size on disk comes from the resume data and may be less than the length: 12000 of 30000
    // bytes here.
    EXPECT_EQ(box.files[1].sizeOnDisk, 12000u);
    EXPECT_EQ(box.files[1].lastCheckedTime, 1300000200);
    // Priority 2 becomes 3 on the scale used for protocol 0, while priority 1 of the first file
    // becomes 0.
    EXPECT_EQ(box.files[1].priority, 3);
    // 50000 bytes: a full piece of two blocks, then 17232 bytes in two blocks.
    ASSERT_EQ(box.blocks.size(), 4u);
    EXPECT_TRUE(box.blocks[0].isDone);
    EXPECT_TRUE(box.blocks[1].isDone);
    EXPECT_FALSE(box.blocks[2].isDone);
    EXPECT_FALSE(box.blocks[3].isDone);
    // Block 0 covers bytes 0 to 16383, all in the first file, whose time is 1300000300. The time
    // expected is still 1300000200, the earlier of the two files' times, and the last block has
    // the same.
    EXPECT_EQ(box.blocks[0].lastCheckedTime, 1300000200);
    EXPECT_EQ(box.blocks[3].lastCheckedTime, 1300000200);
}

TEST_F(DelugeTorrentStateIteratorTest, EmptyOrAbsentTorrentListEndsAtOnce) {
    Json::Value emptyList;
    emptyList["torrents"] = Json::Value(Json::arrayValue);
    // The unrelated member makes the tree a dictionary. An untouched value would be pickled as
    // None, which is refused rather than taken as an empty list.
    Json::Value withoutList;
    withoutList["other"] = 1;
    for (const Json::Value& tree : {withoutList, emptyList}) {
        state = tree;
        auto iterator = Iterator();
        Box box;
        box.infoHash = "untouched";
        EXPECT_FALSE(iterator->Next(box));
        // Asking again after the end is allowed and gives the same answer.
        EXPECT_FALSE(iterator->Next(box));
        EXPECT_EQ(box.infoHash, "untouched");
    }
}

// A wrong kind at the top of either document throws while the iterator is built, before any call
// of Next, because no torrent can be singled out to skip.
TEST_F(DelugeTorrentStateIteratorTest, TorrentListOfAnotherKindIsRefused) {
    state["torrents"] = "none";
    EXPECT_THROW(Iterator(), Exception);
    state = Json::Value();
    EXPECT_THROW(Iterator(), Exception);  // None, not a dictionary
    // The state is made valid again, so the last throw can only come from the fast-resume
    // document, which is a list instead of a dictionary.
    state["torrents"] = Json::Value(Json::arrayValue);
    fastResume = Json::Value(Json::arrayValue);
    EXPECT_THROW(Iterator(), Exception);
}

// The state alone still gives lengths, priorities, paths and limits. What the resume data would
// tell stays at zero or empty, and that is not an error.
TEST_F(DelugeTorrentStateIteratorTest, TorrentWithoutFastResumeData) {
    Json::Value entry = Entry("nofr", {1, 0});
    entry["save_path"] = "/srv";
    entry["paused"] = true;
    entry["max_upload_speed"] = 10;
    Add(entry, Metainfo("n", {File({"a"}, 40000), File({"b"}, 10)}));
    const Box box = Only();
    EXPECT_EQ(box.addedTime, 0);
    EXPECT_EQ(box.completedTime, 0);
    EXPECT_EQ(box.downloadedBytes, 0u);
    EXPECT_EQ(box.uploadedBytes, 0u);
    EXPECT_TRUE(box.blocks.empty());
    ASSERT_EQ(box.files.size(), 2u);
    for (const Box::FileInfo& file : box.files) {
        EXPECT_EQ(file.sizeOnDisk, 0u);
        EXPECT_EQ(file.lastCheckedTime, 0);
    }
    EXPECT_EQ(box.files[0].length, 40000u);
    EXPECT_TRUE(box.files[1].doNotDownload);
    EXPECT_EQ(box.savePath, "/srv");
    EXPECT_TRUE(box.isPaused);
    EXPECT_EQ(box.uploadSpeedLimit.mode, Box::LimitMode::Enabled);
    EXPECT_EQ(box.uploadSpeedLimit.value, 10240.0);
}

// Without "pieces", or with pieces that give no block, nothing is known of the payload on disk;
// with blocks, even none done, it is.
TEST_F(DelugeTorrentStateIteratorTest, CompletionUnknownWithoutPieces) {
    struct Case {
        const char* name;
        bool hasResume;
        Json::Value pieces;  // null: no "pieces"
        int blocksPerPiece;
        bool unknown;
        std::size_t blocks;
    };
    // 40000 bytes are two pieces of 32768, hence two flags, and three blocks: two of 16384 and one
    // of 7232. The last two cases differ in their flags alone, so they show that completion counts
    // as known once there are blocks, done or not.
    const Case cases[] = {
        {"no fast-resume data", false, {}, 2, true, 0},
        {"fast-resume data without pieces", true, {}, 2, true, 0},
        {"empty pieces", true, ""s, 2, true, 0},
        {"no blocks per piece", true, "\1\1"s, 0, true, 0},
        {"no piece done", true, "\0\0"s, 2, false, 3},
        {"every piece done", true, "\1\1"s, 2, false, 3},
    };
    for (const Case& c : cases) {
        state = Json::Value();
        fastResume = Json::Value();
        Add(Entry("t", {1}), SingleFile("t.bin", 40000));
        if (c.hasResume) {
            Json::Value resume;
            resume["blocks per piece"] = c.blocksPerPiece;
            if (!c.pieces.isNull()) {
                resume["pieces"] = c.pieces;
            }
            AddResume("t", resume);
        }
        const Box box = Only();
        EXPECT_EQ(box.completionUnknown, c.unknown) << c.name;
        EXPECT_EQ(box.blocks.size(), c.blocks) << c.name;
        // The block size is set even where no blocks are listed, including the case of zero blocks
        // per piece.
        EXPECT_EQ(box.blockSize, 16384u) << c.name;
    }
}

// Has the form of an info-hash, so it passes the check of the id and the failure comes from a
// later step.
const std::string kGoneId(40, 'a');

TEST_F(DelugeTorrentStateIteratorTest, MissingTorrentFileIsThrownOnceAndSkipped) {
    Json::Value entry = Entry(kGoneId, {1});
    entry["save_path"] = "/data";
    // Appended by hand, since Add would store a metainfo file and replace the id by that file's
    // hash.
    state["torrents"].append(entry);
    EXPECT_EQ(FirstFailure(), "Unable to open for reading: /config/state/" + kGoneId + ".torrent");
}

TEST_F(DelugeTorrentStateIteratorTest, RejectsIdsThatAreNoInfoHash) {
    // The ids fail by length, by character or by both. "/" with 39 digits and 39 digits with "g"
    // have the right length of 40 and one bad character each, so a check of the length alone would
    // let them through.
    const std::string ids[] = {"",
                               ".",
                               "..",
                               "../up",
                               "a\0b"s,
                               std::string(39, 'a'),
                               "/" + std::string(39, 'a'),
                               std::string(39, 'a') + "g"};
    for (const std::string& id : ids) {
        state = Json::Value();
        // Drops the file of the torrent that FirstFailure added for the previous id, so each round
        // starts from an empty directory.
        provider.files.clear();
        state["torrents"].append(Entry(id, {1}));
        // Control bytes are shown escaped, so the message stays one line.
        EXPECT_EQ(FirstFailure(), "torrents.state: \"torrent_id\" is \"" + Printable(id) +
                                      "\", not an info-hash of 40 hexadecimal digits");
        // Only the torrent after it was opened.
        ASSERT_EQ(provider.opened.size(), 1u);
        // The id becomes part of a path, so it must be refused before a file is opened. The single
        // path recorded belongs to the good torrent that follows.
        EXPECT_EQ(provider.opened.back(), kStateDir / (Id("after") + ".torrent"));
        // The record outlives the round. Without this the second id would find two paths and fail
        // the count.
        provider.opened.clear();
    }
}

// An absent id has a message of its own, apart from the one for an id that is present but empty.
TEST_F(DelugeTorrentStateIteratorTest, AbsentIdIsRejected) {
    Json::Value entry;
    entry["paused"] = false;
    state["torrents"].append(entry);
    EXPECT_EQ(FirstFailure(), "torrents.state: \"torrent_id\" is missing");
}

// Each failure names the file, the key path and the value; the torrent is skipped with its id.
TEST_F(DelugeTorrentStateIteratorTest, ValuesOfTheWrongKindOrRangeSkipTheTorrent) {
    struct Case {
        const char* name;
        Json::Value entryMember;   // merged into the entry
        Json::Value resumeMember;  // merged into the resume data
        Json::Value torrent;       // the metainfo, or null for a good one
        std::string message;
    };
    // Builds a dictionary of one member, used both for what is merged into an entry and for whole
    // values of the wrong kind.
    auto member = [](const char* key, const Json::Value& value) {
        Json::Value object;
        object[key] = value;
        return object;
    };
    Json::Value noName = SingleFile("x", 1);
    // Each broken tree is stored under the hash of its own "info", or of the whole tree where it
    // has none. The id therefore matches, and the failure comes from the value under test and not
    // from the hash.
    noName["info"].removeMember("name");
    Json::Value badFiles = SingleFile("x", 1);
    badFiles["info"]["files"] = 3;
    Json::Value badFileEntry = SingleFile("x", 1);
    badFileEntry["info"]["files"].append(1);
    // The empty path leaves "path" out, and the next statement then puts a string where a list is
    // due.
    Json::Value badPath = Metainfo("x", {File({}, 1)});
    badPath["info"]["files"][0]["path"] = "a";
    Json::Value negativeLength = SingleFile("x", -1);
    // A message that begins with ID stands for the torrent's real id, which is not known until Add
    // has hashed the tree. The time limit is tested one past the largest unsigned 32-bit number: 2
    // to the power 32 is 4294967296.
    const Case cases[] = {
        {"priorities",
         member("file_priorities", member("0", 1)),
         {},
         {},
         "torrents.state: \"file_priorities\" is a dictionary, not a list"},
        {"priority",
         member("file_priorities", List("4")),
         {},
         {},
         "torrents.state: \"file_priorities\"[0] is \"4\", not a priority"},
        {"save path",
         member("save_path", Json::Value()),
         {},
         {},
         "torrents.state: \"save_path\" is None, not a string"},
        {"speed",
         member("max_upload_speed", "fast"),
         {},
         {},
         "torrents.state: \"max_upload_speed\" is \"fast\", not a speed"},
        {"paused", member("paused", 2), {}, {}, "torrents.state: \"paused\" is 2, not a flag"},
        {"added",
         {},
         member("added_time", -5),
         {},
         "torrents.fastresume: \"added_time\" is -5, not a time"},
        {"added after 2106",
         {},
         member("added_time", Json::Int64{1} << 32),
         {},
         "torrents.fastresume: \"added_time\" is 4294967296, not a time"},
        {"completed",
         {},
         member("completed_time", Json::Int64{1} << 40),
         {},
         "torrents.fastresume: \"completed_time\" is 1099511627776, not a time"},
        {"last upload",
         {},
         member("last_upload", -1),
         {},
         "torrents.fastresume: \"last_upload\" is -1, not a time"},
        {"uploaded",
         {},
         member("total_uploaded", -1),
         {},
         "torrents.fastresume: \"total_uploaded\" is -1, not a byte count"},
        {"active",
         {},
         member("active_time", "x"),
         {},
         "torrents.fastresume: \"active_time\" is \"x\", not a number of seconds"},
        {"sizes",
         {},
         member("file sizes", 5),
         {},
         "torrents.fastresume: \"file sizes\" is 5, not a list"},
        {"size",
         {},
         member("file sizes", List("12")),
         {},
         "torrents.fastresume: \"file sizes\"[0] is \"12\", not a list"},
        {"mapped",
         {},
         member("mapped_files", "x"),
         {},
         "torrents.fastresume: \"mapped_files\" is \"x\", not a list"},
        {"mapped entry",
         {},
         member("mapped_files", List(1)),
         {},
         "torrents.fastresume: \"mapped_files\"[0] is 1, not a string"},
        {"pieces",
         {},
         member("pieces", 1),
         {},
         "torrents.fastresume: \"pieces\" is 1, not a string"},
        {"trackers",
         {},
         member("trackers", List(List(1))),
         {},
         "torrents.fastresume: \"trackers\"[0][0] is 1, not a string"},
        {"metainfo", {}, {}, Json::Value("d"), "ID.torrent: \"info\" is missing"},
        {"info", {}, {}, member("info", 1), "ID.torrent: \"info\" is 1, not a dictionary"},
        {"name", {}, {}, noName, "ID.torrent: \"info\"[\"name\"] is missing"},
        {"files", {}, {}, badFiles, "ID.torrent: \"info\"[\"files\"] is 3, not a list"},
        {"file", {}, {}, badFileEntry, "ID.torrent: \"info\"[\"files\"][0] is 1, not a dictionary"},
        {"path",
         {},
         {},
         badPath,
         "ID.torrent: \"info\"[\"files\"][0][\"path\"] is \"a\", not a list"},
        {"length", {}, {}, negativeLength, "ID.torrent: \"info\"[\"length\"] is -1, not a length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = Json::Value();
        fastResume = Json::Value();
        Json::Value entry = Entry("t", {1});
        // A case that leaves this member as {} holds null, which has no names, so the good entry
        // stays as it is.
        for (const std::string& key : c.entryMember.getMemberNames()) {
            entry[key] = c.entryMember[key];
        }
        // Starts as a dictionary, so a case without resume members still stores valid, empty
        // resume data and not null.
        Json::Value resume(Json::objectValue);
        for (const std::string& key : c.resumeMember.getMemberNames()) {
            resume[key] = c.resumeMember[key];
        }
        Add(entry, c.torrent.isNull() ? SingleFile("x", 1) : c.torrent);
        AddResume("t", resume);
        std::string expected = c.message;
        // rfind from position 0 matches at the start of the text only, so an "ID" further on would
        // be left alone. "ID.torrent: ..." becomes the 40 digits followed by ".torrent: ...".
        if (expected.rfind("ID", 0) == 0) expected.replace(0, 2, Id("t"));
        EXPECT_EQ(FirstFailure(), expected);
    }
}

TEST_F(DelugeTorrentStateIteratorTest, SkippedTorrentsCarryTheirIdAndName) {
    Json::Value resume;
    resume["name"] = "Named";
    // A time below zero makes the torrent fail although its metainfo is good, so both sources of a
    // name are at hand when the error is made.
    resume["added_time"] = -5;
    Add(Entry("t", {1}), SingleFile("x", 1));
    AddResume("t", resume);
    auto iterator = Iterator();
    Box box;
    try {
        // The handler takes TorrentError alone. Another type of exception would leave the test
        // body and fail it, so the type is checked along with the id and name.
        iterator->Next(box);
        FAIL() << "no failure";
    } catch (const TorrentError& error) {
        EXPECT_EQ(error.Id(), Id("t"));
        EXPECT_EQ(error.Name(), "x");  // the metainfo's name comes first
    }
}

TEST_F(DelugeTorrentStateIteratorTest, BrokenStateEntriesSkipTheTorrent) {
    // The entry itself is a number, so there is no id to report and the message speaks of the
    // top-level value.
    state["torrents"].append(7);
    EXPECT_EQ(FirstFailure(), "torrents.state: the top-level value is 7, not a dictionary");
    // The values go wrong at three depths: not a string, a string whose bencoding is a number, and
    // a string that is cut short. In "d5:a" the text of the 5-byte string starts at offset 3,
    // after "d5:", and one byte is left.
    const struct {
        Json::Value stored;
        std::string message;
    } cases[] = {
        {5, "torrents.fastresume: \"ID\" is 5, not a string"},
        {"i5e", "torrents.fastresume: the top-level value is 5, not a dictionary"},
        {"d5:a",
         "torrents.fastresume: the entry of ID: string of 5 bytes at offset 3 runs past the end "
         "of the data"},
    };
    for (const auto& c : cases) {
        state = Json::Value();
        fastResume = Json::Value();
        Add(Entry("t", {1}), SingleFile("x", 1));
        // Written past AddResume, which would bencode the value once more and so turn damaged data
        // into a well-formed string.
        fastResume[Id("t")] = c.stored;
        std::string expected = c.message;
        // The id stands in different places in these messages and is missing from one, hence the
        // search and the test for npos.
        const std::size_t at = expected.find("ID");
        if (at != std::string::npos) expected.replace(at, 2, Id("t"));
        EXPECT_EQ(FirstFailure(), expected);
    }
}

TEST_F(DelugeTorrentStateIteratorTest, MetainfoOfAnotherTorrentIsSkipped) {
    const Json::Value torrent = SingleFile("x", 1);
    Json::Value entry = Entry(kGoneId, {1});
    entry["save_path"] = "/data";
    state["torrents"].append(entry);
    // The file is well formed but lies under an id that is not its hash, so the comparison of
    // hashes is what refuses it.
    provider.files[kStateDir / (kGoneId + ".torrent")] = Bencode(torrent);
    EXPECT_EQ(FirstFailure(), kGoneId + ".torrent: its info dictionary hashes to " +
                                  InfoHashOf(torrent) + ", not to the torrent's id");
    // Damaged bytes are named with their offset.
    state = Json::Value();
    state["torrents"].append(entry);
    // The number has no closing "e". The text is 9 bytes long, so the data ends at offset 9 while
    // the number is still being read.
    provider.files[kStateDir / (kGoneId + ".torrent")] = "d4:infoi1";
    EXPECT_EQ(FirstFailure(), kGoneId + ".torrent: data ends inside a value at offset 9");
}

// An info dictionary that is not canonical bencoding (keys out of order) keeps its bytes; its id
// is the hash of those bytes (libtorrent's) or of its sorted form (what Deluge gives it).
// Deluge may name a torrent whose info keys are out of order by the hash of the sorted
// dictionary; the torrent goes on under the hash of its bytes, which it keeps.
TEST_F(DelugeTorrentStateIteratorTest, NonCanonicalInfoKeepsItsBytesAndTakesTheirHash) {
    // "name" stands before "length", while bencoding wants dictionary keys sorted. The text is
    // written by hand because a JSON tree would not keep this order.
    const std::string info =
        "d4:name1:x6:lengthi5e12:piece lengthi16384e6:pieces20:" + std::string(20, '\1') + "e";
    const std::string metainfo = "d8:announce3:url4:info" + info + "e";
    Json::Value canonicalInfo;
    canonicalInfo["info"]["length"] = 5;
    canonicalInfo["info"]["name"] = "x";
    canonicalInfo["info"]["piece length"] = 16384;
    canonicalInfo["info"]["pieces"] = std::string(20, '\1');
    // The same bytes are stored under either id in turn. Both must be accepted, and the record
    // must come out under the hash of the bytes even when the list used the other id.
    for (const std::string& id : {Sha1Hex(info), InfoHashOf(canonicalInfo)}) {
        state = Json::Value();
        provider.files.clear();
        Json::Value entry = Entry(id, {4});
        entry["save_path"] = "/data";
        state["torrents"].append(entry);
        provider.files[kStateDir / (id + ".torrent")] = metainfo;
        const Box box = Only(2);
        EXPECT_EQ(box.infoHash, Sha1Hex(info));
        EXPECT_EQ(box.metainfo, metainfo);
        EXPECT_EQ(box.name, "x");
        EXPECT_EQ(box.pieceLength, 16384u);
    }
    // Guards the test itself: if both hashes were equal, the loop above would try one case twice
    // and prove nothing about the second id.
    EXPECT_NE(Sha1Hex(info), InfoHashOf(canonicalInfo));
}

// A priority without a file is an error. The opposite, fewer priorities than files, is accepted by
// the next test.
TEST_F(DelugeTorrentStateIteratorTest, FewerMetainfoFilesThanPrioritiesSkipTheTorrent) {
    Add(Entry("t", {1, 1, 1}), Metainfo("x", {File({"a"}, 1), File({"b"}, 2)}));
    EXPECT_EQ(FirstFailure(),
              Id("t") + ".torrent: lists 2 files, but torrents.state has 3 file priorities");
}

TEST_F(DelugeTorrentStateIteratorTest, PrioritiesDecideTheNumberOfFiles) {
    // One priority for two files gives a record with one file; the second file of the metainfo is
    // left out.
    Add(Entry("t", {2}), Metainfo("x", {File({"a"}, 1), File({"b"}, 2)}));
    const Box box = Only();
    ASSERT_EQ(box.files.size(), 1u);
    EXPECT_EQ(box.files[0].priority, 3);

    state = Json::Value();
    Json::Value entry = Entry("u", {});
    // With an empty list there are no files, and so no blocks either, although the resume data
    // flags a piece as done.
    entry["file_priorities"] = Json::Value(Json::arrayValue);
    Add(entry, SingleFile("x", 16384));
    Json::Value resume;
    resume["pieces"] = "\1";
    resume["blocks per piece"] = 1;
    AddResume("u", resume);
    const Box none = Only();
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(none.blocks.empty());
}

TEST_F(DelugeTorrentStateIteratorTest, ProtocolSelectsThePriorityScale) {
    Add(Entry("t", {0, 1, 2, 4, 5, 7}), Metainfo("x", std::vector<Json::Value>(6, File({"f"}, 1))));
    // The values agree with (p - 1) * 20 / 6 for the older scale and (p - 4) * 20 / 3 for the
    // newer one, rounded to the nearest integer. Priority 5 gives 13.3 and 6.7, hence 13 and 7.
    // Priority 0 stands apart: it means do not download and has the value 0 on both.
    const std::vector<int> deluge1 = {0, 0, 3, 10, 13, 20};
    const std::vector<int> deluge2 = {0, -20, -13, 0, 7, 20};
    // Protocols 2 and 4 share a scale, so the choice is made by a threshold and not by one exact
    // number.
    for (const int protocol : {0, 2, 4}) {
        const Box box = Only(protocol);
        ASSERT_EQ(box.files.size(), 6u);
        EXPECT_TRUE(box.files[0].doNotDownload);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(box.files[i].priority, protocol >= 2 ? deluge2[i] : deluge1[i])
                << protocol << " " << i;
            EXPECT_EQ(box.files[i].doNotDownload, i == 0);
        }
    }
}

TEST_F(DelugeTorrentStateIteratorTest, RatioRule) {
    struct Case {
        Json::Value stopAtRatio;
        Json::Value stopRatio;
        Box::LimitMode mode;
        double value;
    };
    // The ratio is kept even when the mode is UseGlobal, as in the first case. A ratio of 0 with
    // the flag set is a real limit, unlike a speed of 0. The null values are stored as None and
    // count as not set.
    const Case cases[] = {
        {false, 2.0, Box::LimitMode::UseGlobal, 2.0},
        {true, 1.5, Box::LimitMode::Enabled, 1.5},
        {true, 0, Box::LimitMode::Enabled, 0.0},
        {{}, {}, Box::LimitMode::UseGlobal, 0.0},
    };
    for (const Case& c : cases) {
        state = Json::Value();
        Json::Value entry = Entry("t", {});
        entry["stop_at_ratio"] = c.stopAtRatio;
        entry["stop_ratio"] = c.stopRatio;
        Add(entry, SingleFile("x", 1));
        const Box box = Only();
        EXPECT_EQ(box.ratioLimit.mode, c.mode);
        EXPECT_EQ(box.ratioLimit.value, c.value);
    }
}

// KiB/s of 1024 bytes, fractions kept; 0 and below are no limit of the torrent's own.
TEST_F(DelugeTorrentStateIteratorTest, SpeedsInBytesWithTheirFractions) {
    struct Case {
        Json::Value speed;
        Box::LimitMode mode;
        double value;
    };
    // Whole numbers and floats are pickled differently, so 0 and -1 appear in both forms. 123.5 *
    // 1024 is 126464, and 3000000 * 1024 is 3072000000, which no longer fits a signed 32-bit
    // integer.
    const Case cases[] = {
        {0.5, Box::LimitMode::Enabled, 512.0},        {0, Box::LimitMode::UseGlobal, 0.0},
        {123.5, Box::LimitMode::Enabled, 126464.0},   {-1.0, Box::LimitMode::UseGlobal, 0.0},
        {-1, Box::LimitMode::UseGlobal, 0.0},         {0.0, Box::LimitMode::UseGlobal, 0.0},
        {3000000, Box::LimitMode::Enabled, 3072e6},   {{}, Box::LimitMode::UseGlobal, 0.0},
        {2048.0, Box::LimitMode::Enabled, 2097152.0},
    };
    for (const Case& c : cases) {
        state = Json::Value();
        Json::Value entry = Entry("t", {});
        entry["max_download_speed"] = c.speed;
        Add(entry, SingleFile("x", 1));
        const Box box = Only();
        EXPECT_EQ(box.downloadSpeedLimit.mode, c.mode) << c.speed;
        EXPECT_EQ(box.downloadSpeedLimit.value, c.value) << c.speed;
    }
}

TEST_F(DelugeTorrentStateIteratorTest, BlocksPerPieceComesFromThePieceLengthWhenAbsent) {
    struct Case {
        Json::Value blocksPerPiece;
        Json::Int64 pieceLength;
        std::size_t blocks;
    };
    // Three blocks of payload and two pieces flagged.
    const Case cases[] = {
        {{}, 32768, 3}, {{}, 16384, 2}, {{}, 16385, 0}, {{}, 8192, 0},
        {{}, 0, 0},     {0, 32768, 0},  {1, 32768, 2},
    };
    for (const Case& c : cases) {
        state = Json::Value();
        Json::Value torrent = Metainfo("x", {File({"a"}, 3 * 16384)}, c.pieceLength);
        Add(Entry("t", {1}), torrent);
        Json::Value resume;
        // The first byte has another bit set besides the lowest, and its piece must still count as
        // done, as the loop over the blocks checks.
        resume["pieces"] = "\3\1";
        if (!c.blocksPerPiece.isNull()) {
            resume["blocks per piece"] = c.blocksPerPiece;
        }
        AddResume("t", resume);
        const Box box = Only();
        EXPECT_EQ(box.blocks.size(), c.blocks) << c.blocksPerPiece << " " << c.pieceLength;
        for (const Box::BlockInfo& block : box.blocks) {
            EXPECT_TRUE(block.isDone);
        }
    }
}

TEST_F(DelugeTorrentStateIteratorTest, RenamedFilesFromMappedFiles) {
    const Json::Value torrent =
        Metainfo("top", {File({"a.txt"}, 1), File({"d", "b.txt"}, 2), File({"c.txt"}, 3)});
    Add(Entry("t", {1, 1, 1}), torrent);
    // libtorrent 2.0: "" for a kept name, the list ending after the last renamed file.
    Json::Value resume;
    resume["mapped_files"].append("");
    // Paths in this list begin with the torrent's name, "top", and the record keeps that form.
    resume["mapped_files"].append("top/d/new.txt");
    AddResume("t", resume);
    Box box = Only();
    ASSERT_EQ(box.files.size(), 3u);
    EXPECT_EQ(box.files[0].path, "");
    EXPECT_EQ(box.files[1].path, "top/d/new.txt");
    EXPECT_EQ(box.files[2].path, "");

    // libtorrent 1.0: every file's current path once any was renamed.
    resume["mapped_files"] = Json::Value(Json::arrayValue);
    for (const char* path : {"top/renamed.txt", "top/d/b.txt", "top/c.txt"}) {
        resume["mapped_files"].append(path);
    }
    // AddResume took a copy in encoded form before, so the changed list has to be stored again.
    AddResume("t", resume);
    box = Only();
    EXPECT_EQ(box.files[0].path, "top/renamed.txt");
    // The path listed equals the one from the metainfo, so it is no rename and the field stays
    // empty.
    EXPECT_EQ(box.files[1].path, "");
    EXPECT_EQ(box.files[2].path, "");
}

TEST_F(DelugeTorrentStateIteratorTest, EachRecordReplacesTheWholeBox) {
    Add(Entry("many", {1, 1, 1}), Metainfo("m", std::vector<Json::Value>(3, File({"f"}, 16384))));
    Json::Value resume;
    resume["pieces"] = "\1\1\1";
    resume["blocks per piece"] = 1;
    resume["added_time"] = 9;
    AddResume("many", resume);
    // The second torrent has no resume data. Anything left over from the first would show in its
    // blocks, added time or completion.
    Add(Entry("one", {1}), SingleFile("o", 5));
    auto iterator = Iterator();
    Box box;
    ASSERT_TRUE(iterator->Next(box));
    EXPECT_EQ(box.blocks.size(), 3u);
    EXPECT_FALSE(box.completionUnknown);
    // The same Box is passed again on purpose: Next must set each field anew and not just those
    // the torrent has data for.
    ASSERT_TRUE(iterator->Next(box));
    EXPECT_EQ(box.infoHash, Id("one"));
    EXPECT_EQ(box.files.size(), 1u);
    EXPECT_TRUE(box.blocks.empty());
    EXPECT_TRUE(box.completionUnknown);
    EXPECT_EQ(box.addedTime, 0);
    EXPECT_EQ(box.metainfo, Bencode(SingleFile("o", 5)));
    EXPECT_EQ(box.name, "o");
}

TEST_F(DelugeTorrentStateIteratorTest, ReadsTheSettingsDelugeTwoKeeps) {
    Json::Value torrent = SingleFile("plain", 5);
    // Where both names are present, the one under "name.utf-8" is used for the record.
    torrent["info"]["name.utf-8"] = "Pl\xc3\xa4in";
    Json::Value entry = Entry("t", {4});
    entry["max_connections"] = 30;
    entry["sequential_download"] = true;
    entry["prioritize_first_last"] = false;
    entry["queue"] = 3;
    entry["move_completed"] = true;
    entry["move_completed_path"] = "/done";
    // Deluge's list as the user left it, tiers out of order; libtorrent's copy differs.
    for (const auto& [url, tier] :
         {std::pair{"http://b/announce", 1}, {"http://a/announce", 0}, {"http://c/announce", 1}}) {
        Json::Value tracker;
        tracker["url"] = url;
        tracker["tier"] = tier;
        entry["trackers"].append(tracker);
    }
    Add(entry, torrent);
    // Set after Add, because Id would return the bare label before it and the iterator would find
    // no label under the real id.
    labels[Id("t")] = "tv.shows_2-x";
    Json::Value resume;
    resume["active_time"] = 100;
    resume["finished_time"] = 30;
    resume["seeding_time"] = 20;
    resume["last_download"] = 1700000000;
    resume["last_upload"] = 1700000500;
    resume["trackers"][0][0] = "http://old/announce";
    AddResume("t", resume);

    const Box box = Only(2);
    EXPECT_EQ(box.name, "Pl\xc3\xa4in");
    EXPECT_EQ(box.pieceLength, 32768u);
    EXPECT_EQ(box.maxConnections, 30);
    EXPECT_EQ(box.sequentialDownload, true);
    EXPECT_EQ(box.firstLastPiecesFirst, false);
    EXPECT_EQ(box.queuePosition, 3);
    EXPECT_EQ(box.completedSavePath, "/done");
    EXPECT_EQ(box.trackers,
              (std::vector<std::vector<std::string>>{{"http://a/announce"},
                                                     {"http://b/announce", "http://c/announce"}}));
    EXPECT_EQ(box.labels, std::vector<std::string>{"tv.shows_2-x"});
    EXPECT_EQ(box.activeSeconds, 100);
    EXPECT_EQ(box.seedingSeconds, 20);
    // Active time less finished time: 100 - 30 is 70. The seeding time of 20 is reported as it
    // stands and plays no part in this.
    EXPECT_EQ(box.downloadingSeconds, 70);
    // The later of the last download and the last upload, here the upload.
    EXPECT_EQ(box.lastActivityTime, 1700000500);
    EXPECT_TRUE(box.magnetUri.empty());
}

// Deluge's queue never stops a running torrent with auto_managed off: a forced start. The state
// decides, whatever libtorrent's copy in the resume data says.
TEST_F(DelugeTorrentStateIteratorTest, RunningWithoutAutoManagementIsForced) {
    // None as "paused" counts as running, and None as "auto_managed" counts as managed. A paused
    // torrent is not forced, whatever its management.
    const struct {
        Json::Value paused, autoManaged;
        bool isPaused, isForced;
    } cases[] = {
        {false, false, false, true}, {false, true, false, false}, {true, false, true, false},
        {true, true, true, false},   {false, {}, false, false},   {{}, false, false, true},
    };
    for (const auto& c : cases) {
        state = Json::Value();
        fastResume = Json::Value();
        Json::Value entry = Entry("t", {4});
        entry["paused"] = c.paused;
        entry["auto_managed"] = c.autoManaged;
        Add(entry, SingleFile("x", 5));
        Json::Value resume;
        // These contradict most of the cases on purpose. If the resume data had a say, the running
        // torrents would come out paused.
        resume["paused"] = 1;
        resume["auto_managed"] = 0;
        AddResume("t", resume);
        for (const int protocol : {0, 2}) {
            const Box box = Only(protocol);
            EXPECT_EQ(box.isPaused, c.isPaused) << c.paused << " " << c.autoManaged;
            EXPECT_EQ(box.isForced, c.isForced) << c.paused << " " << c.autoManaged;
        }
    }
}

// libtorrent 0.16 (Deluge 1.3) records the blocks done of a partial piece, block 0 in the lowest
// bit of its bitmask.
TEST_F(DelugeTorrentStateIteratorTest, UnfinishedPiecesGiveTheirBlocks) {
    // Eight blocks at four per piece make two pieces, the first flagged as done and the second
    // not.
    Add(Entry("t", {1}), SingleFile("x", 8 * 16384));
    Json::Value resume;
    resume["pieces"] = "\1\0"s;
    resume["blocks per piece"] = 4;
    resume["unfinished"][0]["piece"] = 1;
    // 5 is binary 101, so blocks 0 and 2 of piece 1 are done. After the four blocks of piece 0 the
    // string continues with "DnDn".
    resume["unfinished"][0]["bitmask"] = "\x05";
    AddResume("t", resume);
    const Box box = Only();
    std::string done;
    for (const Box::BlockInfo& block : box.blocks) {
        done += block.isDone ? 'D' : 'n';
    }
    EXPECT_EQ(done, "DDDDDnDn");
    EXPECT_FALSE(box.completionUnknown);
}

TEST_F(DelugeTorrentStateIteratorTest, UnsetWhatDelugeLeavesOpen) {
    Json::Value entry = Entry("t", {4});
    // -1 is Deluge's value for no setting, both here and for the queue, and must not reach the
    // record as a number.
    entry["max_connections"] = -1;
    entry["queue"] = -1;
    entry["move_completed"] = false;
    // The path is there but the option is off, so the record must not carry it.
    entry["move_completed_path"] = "/unused";
    entry["trackers"] = Json::Value(Json::arrayValue);
    Add(entry, SingleFile("x", 5));
    Json::Value resume;
    resume["active_time"] = 10;
    resume["finished_time"] = 30;  // more than active: clamped
    resume["last_download"] = 0;
    resume["last_upload"] = 0;
    resume["trackers"][0][0] = "http://t1/announce";
    resume["trackers"][0][1] = "http://t2/announce";
    resume["trackers"][1][0] = "http://t3/announce";
    AddResume("t", resume);
    const Box box = Only(2);
    EXPECT_FALSE(box.maxConnections);
    EXPECT_FALSE(box.queuePosition);
    EXPECT_FALSE(box.sequentialDownload);
    EXPECT_FALSE(box.seedingSeconds);
    // 10 - 30 would be -20; the result stops at 0.
    EXPECT_EQ(box.downloadingSeconds, 0);
    EXPECT_FALSE(box.lastActivityTime);
    EXPECT_EQ(box.completedSavePath, "");
    EXPECT_TRUE(box.labels.empty());
    // No list of Deluge's own: libtorrent's tiers.
    EXPECT_EQ(box.trackers,
              (std::vector<std::vector<std::string>>{{"http://t1/announce", "http://t2/announce"},
                                                     {"http://t3/announce"}}));
}

// A magnet whose metadata never arrived: no .torrent, "filename" None (2.0) or "" (2.2).
TEST_F(DelugeTorrentStateIteratorTest, MagnetsWithoutMetadata) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    const std::string uri =
        "magnet:?xt=urn:btih:" + hash + "&dn=A+b%20c&tr=http%3A%2F%2Ft1%2Fa&tr=udp%3A%2F%2Ft2%3A80";
    // Both forms of the file name must give the same record.
    for (const Json::Value& filename : {Json::Value(), Json::Value("")}) {
        state = Json::Value();
        fastResume = Json::Value();
        Json::Value entry = Entry(hash, {});
        entry["file_priorities"] = Json::Value(Json::arrayValue);
        entry["save_path"] = "/data";
        entry["filename"] = filename;
        entry["magnet"] = uri;
        entry["trackers"] = Json::Value(Json::arrayValue);
        // No metainfo file is stored for this id, and Add would have written one. The torrent is
        // complete without it because the entry has a magnet link.
        state["torrents"].append(entry);
        Json::Value resume;
        resume["name"] = "A+b c";
        resume["pieces"] = "";
        resume["added_time"] = 1700000000;
        // The hash is no label known to the fixture, so Id returns it unchanged and the data lands
        // under the right key.
        AddResume(hash, resume);
        const Box box = Only(2);
        EXPECT_EQ(box.infoHash, hash);
        EXPECT_EQ(box.magnetUri, uri);
        EXPECT_EQ(box.metainfo, "");
        EXPECT_EQ(box.name, "A+b c");
        EXPECT_EQ(box.addedTime, 1700000000);
        EXPECT_EQ(box.trackers,
                  (std::vector<std::vector<std::string>>{{"http://t1/a"}, {"udp://t2:80"}}));
        EXPECT_TRUE(box.files.empty());
        // Here an empty "pieces" does not make completion unknown, in contrast to a torrent that
        // has its metainfo.
        EXPECT_FALSE(box.completionUnknown);
    }
    // A magnet link that says no info-hash skips the torrent.
    state = Json::Value();
    Json::Value entry = Entry(hash, {});
    entry["save_path"] = "/data";
    // Without an "xt" parameter nothing names the torrent in the link, and the message quotes the
    // link itself.
    entry["magnet"] = "magnet:?dn=x";
    state["torrents"].append(entry);
    EXPECT_EQ(FirstFailure(),
              "torrents.state: \"magnet\" magnet:?dn=x: magnet link has no "
              "xt=urn:btih: info-hash");
}

// Several threads draw from one iterator without a lock of their own, reading real files: every
// torrent reaches one of them, each one that cannot be read fails once, and each record is whole.
TEST_F(DelugeTorrentStateIteratorTest, ThreadsShareOneIterator) {
    // Declared first and so destroyed last, which keeps the directory in place for as long as the
    // iterator exists.
    TempDir dir;
    const int count = 300;
    std::map<std::string, int> numbers;  // id to i
    for (int i = 0; i < count; ++i) {
        // Name, length and added time all derive from i, so a record put together from two
        // torrents can be recognised.
        const Json::Value torrent = SingleFile("t" + std::to_string(i) + ".bin", 5 + i);
        const std::string id = InfoHashOf(torrent);
        numbers[id] = i;
        Json::Value entry = Entry(id, {1});
        entry["save_path"] = "/data";
        state["torrents"].append(entry);
        // Leaves out the files for i = 3, 13, ... 293, which is 30 of the 300.
        if (i % 10 != 3) {  // the others have no metainfo file
            WriteFile(dir.path() / (id + ".torrent"), Bencode(torrent));
        }
        Json::Value resume;
        resume["pieces"] = "\1";
        resume["added_time"] = i;
        AddResume(id, resume);
    }
    MigrationTransaction files(false);
    // Built directly and not through Iterator, as it needs the real directory and a provider that
    // reads from disk.
    DelugeTorrentStateIterator iterator(dir.path(), DecodePickle(Pickle(state)),
                                        DecodeBencode(Bencode(fastResume)), {}, files);
    ASSERT_TRUE(iterator.IsThreadSafe());
    // Protects the two results below. The iterator is called outside this lock, so the calls of
    // Next do overlap.
    std::mutex resultsMutex;
    // A multiset, so that a torrent handed to two threads counts twice and spoils the comparison;
    // a set would hide it.
    std::multiset<std::string> read;
    int failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own Box. The try block is inside the loop, so a failed torrent
            // does not end the thread, which stops when Next returns false.
            for (Box box;;) {
                try {
                    if (!iterator.Next(box)) {
                        return;
                    }
                    // The map was filled before the threads started and is just read here, so it
                    // needs no lock. For i = 7 a whole record has added time 7 and a file of 12
                    // bytes.
                    const bool whole =
                        box.addedTime == numbers.at(box.infoHash) &&
                        box.files.at(0).length == static_cast<std::uint64_t>(5 + box.addedTime);
                    std::lock_guard<std::mutex> lock(resultsMutex);
                    // The prefix makes a mixed record differ from each expected id and shows in
                    // the failure's output which one it was.
                    read.insert(whole ? box.infoHash : "mixed " + box.infoHash);
                } catch (const Exception&) {
                    std::lock_guard<std::mutex> lock(resultsMutex);
                    ++failures;
                }
            }
        });
    }
    // The results are read without the lock below, which is correct once all threads have ended.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < count; ++i) {
        if (i % 10 != 3) {
            expected.insert(InfoHashOf(SingleFile("t" + std::to_string(i) + ".bin", 5 + i)));
        }
    }
    EXPECT_EQ(read, expected);
    // One torrent in ten lacks its file, and 300 is a multiple of ten, so 30 failures are due. A
    // higher count would mean that a torrent failed more than once or that a good one failed.
    EXPECT_EQ(failures, count / 10);
}

}  // namespace
