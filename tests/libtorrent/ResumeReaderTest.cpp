/*
 * Tests how libtorrent resume data is read into a Box, and the metainfo's info dictionary into a
 * TorrentInfo. Most resume tests build a Json::Value, which Read bencodes, decodes again and
 * passes to ReadLibtorrentResume, with or without a TorrentInfo to supply files and piece length.
 * ReadFailure turns a FieldError into its text so that the exact message can be compared, and
 * Flags turns the block list into a string of letters. One test takes a recorded seed file instead
 * and splits it into resume data and metainfo.
 */
#include <gtest/gtest.h>
#include <json/value.h>
#include <openssl/sha.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/Hex.h"
#include "libtorrent/FilePriority.h"
#include "libtorrent/ResumeReader.h"
#include "support/JsonBencode.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_literals;

// The block size expected in the Box once the metainfo is given; file and piece lengths are
// written in multiples of it so that the expected blocks can be counted by hand.
const std::uint32_t S = 16384;
// Passed to Field as the name of the root, so the expected error messages begin with it.
const char kFile[] = "x.fastresume";

// A torrent "multi" of two files, 3 blocks and 1 block long, in pieces of 2 blocks.
TorrentInfo TwoFiles() {
    // Piece 0 is the first two blocks of a.bin; piece 1 is the third block of a.bin and the only
    // block of b.bin, so it spans both files.
    TorrentInfo info;
    info.name = "multi";
    info.pieceLength = 2 * S;
    info.files = {{3 * S, "multi/a.bin"}, {S, "multi/sub/b.bin"}};
    return info;
}

// A null info stands for a torrent without metadata, and a null priorities for a client whose file
// priorities are not to be read from here. The JSON goes through real bencode, so the reader meets
// byte strings and integers as it would in a file.
Box Read(const Json::Value& resume, const TorrentInfo* info = nullptr,
         FilePriorityReader priorities = ApplyLibtorrentFilePriority) {
    const Document document = DecodeBencode(Bencode(resume));
    Box box;
    ReadLibtorrentResume(Field(document.Root(), kFile), info, priorities, box);
    return box;
}

// Returns the message of the FieldError, or "accepted" if nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string ReadFailure(const Json::Value& resume, const TorrentInfo* info = nullptr) {
    try {
        Read(resume, info);
    } catch (const FieldError& error) {
        return error.what();
    }
    return "accepted";
}

// One letter per block in torrent order, D for done and n for not.
std::string Flags(const Box::BlockList& blocks) {
    std::string flags;
    for (const Box::BlockInfo& block : blocks) {
        flags += block.isDone ? 'D' : 'n';
    }
    return flags;
}

// Each tier starts as an explicit array, so an empty one is encoded as an empty list and not as a
// null value.
Json::Value Tiers(const std::vector<std::vector<std::string>>& tiers) {
    Json::Value list(Json::arrayValue);
    for (const auto& tier : tiers) {
        Json::Value urls(Json::arrayValue);
        for (const std::string& url : tier) urls.append(url);
        list.append(urls);
    }
    return list;
}

// Keys and values as libtorrent 2.0.11 (Deluge 2.2.0, qBittorrent 5.1.0) writes them.
TEST(ReadLibtorrentResume, EveryKeyIntoItsField) {
    Json::Value resume;
    resume["file-format"] = "libtorrent resume file";
    resume["save_path"] = "/srv/Загрузки ünï";
    resume["added_time"] = 1797793746;
    resume["completed_time"] = 1797793758;
    resume["last_download"] = 1797793750;
    resume["last_upload"] = 1797793800;
    resume["total_downloaded"] = 200000;
    resume["total_uploaded"] = 400000;
    resume["active_time"] = 31;
    // Differs from seeding_time on purpose: downloadingSeconds must be 31 - 20 = 11, while
    // subtracting the seeding time would give 12.
    resume["finished_time"] = 20;
    resume["seeding_time"] = 19;
    resume["download_rate_limit"] = 51200;
    resume["upload_rate_limit"] = -1;
    resume["max_connections"] = 30;
    resume["sequential_download"] = 1;
    // The empty tier in the middle must be dropped, which leaves two tiers in the Box.
    resume["trackers"] = Tiers({{"http://a/announce", "http://b/announce"}, {}, {"udp://c:80"}});
    resume["file_priority"].append(0);
    resume["file_priority"].append(7);
    // An empty entry means the file keeps its metainfo path, and the Box path then stays empty
    // too.
    resume["mapped_files"].append("");
    resume["mapped_files"].append("multi/renamed.bin");
    // The s suffix keeps the zero byte, which a plain C string would lose. Two flags for pieces of
    // two blocks give DDnn.
    resume["pieces"] = "\1\0"s;
    const TorrentInfo info = TwoFiles();
    const Box box = Read(resume, &info);

    EXPECT_EQ(box.name, "multi");
    EXPECT_EQ(box.savePath, "/srv/Загрузки ünï");
    EXPECT_EQ(box.addedTime, 1797793746);
    EXPECT_EQ(box.completedTime, 1797793758);
    EXPECT_EQ(box.lastActivityTime, 1797793800);  // the later of the two
    EXPECT_EQ(box.downloadedBytes, 200000u);
    EXPECT_EQ(box.uploadedBytes, 400000u);
    EXPECT_EQ(box.activeSeconds, 31);
    EXPECT_EQ(box.seedingSeconds, 19);
    EXPECT_EQ(box.downloadingSeconds, 11);  // active while not finished
    EXPECT_EQ(box.downloadSpeedLimit.mode, Box::LimitMode::Enabled);
    EXPECT_EQ(box.downloadSpeedLimit.value, 51200.0);
    EXPECT_EQ(box.uploadSpeedLimit.mode, Box::LimitMode::UseGlobal);
    EXPECT_EQ(box.maxConnections, 30);
    EXPECT_EQ(box.sequentialDownload, true);
    EXPECT_EQ(box.trackers, (std::vector<std::vector<std::string>>{
                                {"http://a/announce", "http://b/announce"}, {"udp://c:80"}}));
    ASSERT_EQ(box.files.size(), 2u);
    EXPECT_EQ(box.files[0].length, 3 * S);
    EXPECT_TRUE(box.files[0].doNotDownload);
    EXPECT_EQ(box.files[0].path, "");
    EXPECT_FALSE(box.files[1].doNotDownload);
    EXPECT_EQ(box.files[1].priority, 20);
    EXPECT_EQ(box.files[1].path, "multi/renamed.bin");
    EXPECT_EQ(box.pieceLength, 2 * S);
    EXPECT_EQ(box.blockSize, S);
    EXPECT_EQ(Flags(box.blocks), "DDnn");
    EXPECT_FALSE(box.completionUnknown);
    // Neither "paused" nor "auto_managed" was set above, so these are the defaults for absent
    // keys.
    EXPECT_FALSE(box.isPaused);
    EXPECT_FALSE(box.isForced);
    EXPECT_EQ(box.infoHashV2, "");
}

// Stopped is paused and not managed, forced neither; a paused torrent in the queue is waiting,
// not stopped (qBittorrent's reading, measured on 4.5.2 and 5.1.0).
TEST(ReadLibtorrentResume, RunStateFromPausedAndAutoManaged) {
    // A missing "paused" counts as 0 and a missing "auto_managed" as 1. So paused alone is neither
    // stopped nor forced, while "auto_managed" 0 alone is forced.
    const struct {
        Json::Value paused, autoManaged;
        bool isPaused, isForced;
    } cases[] = {
        {1, 0, true, false},    {0, 0, false, true},   {0, 1, false, false}, {1, 1, false, false},
        {{}, {}, false, false}, {1, {}, false, false}, {{}, 0, false, true},
    };
    for (const auto& c : cases) {
        Json::Value resume(Json::objectValue);
        // A null in the table leaves the key out altogether, so that the default is tested and not
        // a written value.
        if (!c.paused.isNull()) resume["paused"] = c.paused;
        if (!c.autoManaged.isNull()) resume["auto_managed"] = c.autoManaged;
        const Box box = Read(resume);
        EXPECT_EQ(box.isPaused, c.isPaused) << resume.toStyledString();
        EXPECT_EQ(box.isForced, c.isForced) << resume.toStyledString();
    }
}

TEST(ReadLibtorrentResume, LimitsOfTheTorrentsOwn) {
    // Only a positive rate is a limit of the torrent's own; -1, 0 and a missing key all fall back
    // to the global limit with the value 0.
    const struct {
        Json::Value rate;
        Box::LimitMode mode;
        double value;
    } rates[] = {
        {-1, Box::LimitMode::UseGlobal, 0}, {0, Box::LimitMode::UseGlobal, 0},
        {1, Box::LimitMode::Enabled, 1},    {126464, Box::LimitMode::Enabled, 126464},
        {{}, Box::LimitMode::UseGlobal, 0},
    };
    for (const auto& c : rates) {
        Json::Value resume(Json::objectValue);
        if (!c.rate.isNull()) resume["upload_rate_limit"] = c.rate;
        const Box box = Read(resume);
        EXPECT_EQ(box.uploadSpeedLimit.mode, c.mode) << c.rate.toStyledString();
        EXPECT_EQ(box.uploadSpeedLimit.value, c.value) << c.rate.toStyledString();
    }
    // -1, 0 and 16777215 all read as no limit, which makes 16777214 the largest number kept.
    const struct {
        Json::Int64 connections;
        std::optional<std::int32_t> limit;
    } peers[] = {{-1, {}}, {0, {}}, {1, 1}, {16777214, 16777214}, {16777215, {}}};
    for (const auto& c : peers) {
        Json::Value resume;
        resume["max_connections"] = c.connections;
        EXPECT_EQ(Read(resume).maxConnections, c.limit) << c.connections;
    }
}

TEST(ReadLibtorrentResume, TimesBeyondTheirRangeAreDamage) {
    // The last time accepted is 4294967295. The shift is done in 64 bits because it would overflow
    // a 32-bit int.
    const Json::Int64 latest = (Json::Int64{1} << 32) - 1;
    for (const char* key : {"added_time", "completed_time", "last_download", "last_upload"}) {
        // Both values above the range have 32 zero low bits, so a check made after cutting them to
        // 32 bits would see 0 and let them pass.
        for (const Json::Int64 time : {Json::Int64{-1}, latest + 1, Json::Int64{1} << 40}) {
            Json::Value resume;
            resume[key] = time;
            EXPECT_EQ(ReadFailure(resume), std::string(kFile) + ": \"" + key + "\" is " +
                                               std::to_string(time) + ", not a time");
        }
        Json::Value resume;
        resume[key] = latest;
        EXPECT_EQ(ReadFailure(resume), "accepted") << key;
    }
    // With neither transfer time recorded the activity time stays unset, which is distinct from a
    // time of 0. The explicit object makes this an empty dictionary and not a null.
    EXPECT_EQ(Read(Json::Value(Json::objectValue)).lastActivityTime, std::nullopt);
}

// libtorrent 2.0.11 wrote "unfinished" [{"bitmask": "\xb0", "piece": 1}] for blocks 0, 2 and 3
// of piece 1 (lt.write_resume_data); libtorrent 0.16 (Deluge 1.3), which records "blocks per
// piece", puts block 0 in the lowest bit.
TEST(ReadLibtorrentResume, UnfinishedPiecesAtBlockGranularity) {
    // Ten blocks in pieces of four: the pieces hold 4, 4 and 2 blocks. Bitmask b0 is 1011 0000,
    // read from the high bit as DnDD for blocks 4 to 7.
    TorrentInfo info;
    info.name = "x";
    info.pieceLength = 4 * S;
    info.files = {{10 * S, "x"}};
    Json::Value partial;
    partial["piece"] = 1;
    partial["bitmask"] = "\xb0";
    Json::Value resume;
    resume["pieces"] = "\1\0\0"s;
    resume["unfinished"].append(partial);
    EXPECT_EQ(Flags(Read(resume, &info).blocks), "DDDDDnDDnn");

    // The mere presence of this key switches the bit order. 0d is 0000 1101, read from the low bit
    // as DnDD again, so the expected blocks do not change.
    resume["blocks per piece"] = 4;
    resume["unfinished"][0]["bitmask"] = "\x0d";
    EXPECT_EQ(Flags(Read(resume, &info).blocks), "DDDDDnDDnn");

    // Listed twice: the last entry holds, as libtorrent reads it. Out of order is fine.
    Json::Value again = partial;
    // From the low bit this is DDnn. The earlier entry for piece 1 still has b0, whose set bits
    // now lie beyond the four blocks, so letting it win would give nnnn.
    again["bitmask"] = "\x03";
    Json::Value last;
    last["piece"] = 2;
    last["bitmask"] = "\x01";
    // A fresh list drops the entry added before; piece 2 is then listed ahead of piece 1 to test
    // the order.
    resume["unfinished"] = Json::Value(Json::arrayValue);
    resume["unfinished"].append(last);
    resume["unfinished"].append(partial);
    resume["unfinished"].append(again);
    EXPECT_EQ(Flags(Read(resume, &info).blocks), "DDDDDDnnDn");
}

TEST(ReadLibtorrentResume, BlocksPerPiece) {
    TorrentInfo info;
    info.name = "x";
    info.files = {{4 * S, "x"}};
    // Both pieces are flagged present, so the number of letters shows how many blocks each piece
    // was given: 2 * S makes two each, DDDD, and S makes one each, DD. If that number cannot be
    // derived, the list stays empty and the completion is unknown.
    const struct {
        std::uint64_t pieceLength;
        Json::Value recorded;
        std::string blocks;
        bool completionUnknown;
    } cases[] = {
        {2 * S, {}, "DDDD", false},
        {S, {}, "DD", false},   // two pieces of one block: only they are listed
        {S, 2, "DDDD", false},  // libtorrent 0.16's record wins
        {S + 1, {}, "", true},  // not a whole number of blocks
        {0, {}, "", true},
    };
    for (const auto& c : cases) {
        info.pieceLength = c.pieceLength;
        Json::Value resume;
        resume["pieces"] = "\1\1";
        // Left out when null, so that the count has to come from the piece length.
        if (!c.recorded.isNull()) resume["blocks per piece"] = c.recorded;
        const Box box = Read(resume, &info);
        EXPECT_EQ(Flags(box.blocks), c.blocks) << c.pieceLength;
        EXPECT_EQ(box.completionUnknown, c.completionUnknown) << c.pieceLength;
    }
}

TEST(ReadLibtorrentResume, CompletionUnknownWithoutPieceFlags) {
    const TorrentInfo info = TwoFiles();
    Json::Value resume(Json::objectValue);
    EXPECT_TRUE(Read(resume, &info).completionUnknown);
    resume["pieces"] = "";  // what qBittorrent writes for a torrent added stopped
    EXPECT_TRUE(Read(resume, &info).completionUnknown);
    // Two flags that say absent are still an answer: nothing is done, but the completion is known.
    resume["pieces"] = "\0\0"s;
    EXPECT_FALSE(Read(resume, &info).completionUnknown);
    TorrentInfo empty = info;
    empty.files = {{0, "multi/empty"}};
    resume["pieces"] = "";
    EXPECT_FALSE(Read(resume, &empty).completionUnknown);  // nothing to be on disk
}

TEST(ReadLibtorrentResume, FilePrioritiesOnTheClientsScale) {
    const TorrentInfo info = TwoFiles();
    Json::Value resume;
    // One entry for two files, so the second has to get its default without a number to read.
    resume["file_priority"].append(1);
    Box box = Read(resume, &info);
    EXPECT_EQ(box.files[0].priority, -20);  // libtorrent's low
    EXPECT_EQ(box.files[1].priority, 0);    // not listed: the default
    // A client's own reading of the numbers, e.g. one whose 1 is normal.
    box = Read(resume, &info, [](std::int32_t value, Box::FileInfo& file) {
        file.priority = value == 1 ? 0 : 99;
    });
    // The libtorrent scale would have made this -20, so 0 shows that the reader passed in was the
    // one used.
    EXPECT_EQ(box.files[0].priority, 0);
    // A client that keeps the priorities elsewhere reads none, damaged or not.
    resume["file_priority"][0] = "high";
    // A FieldError over the string "high" would escape from Read and fail the test.
    box = Read(resume, &info, nullptr);
    EXPECT_EQ(box.files[0].priority, 0);
    EXPECT_FALSE(box.files[0].doNotDownload);
}

// libtorrent 0.16 lists the current path of every file once one was renamed; 2.0 "" for the
// files that keep theirs.
TEST(ReadLibtorrentResume, MappedFilesThatDiffer) {
    const TorrentInfo info = TwoFiles();
    Json::Value resume;
    resume["mapped_files"].append("multi/a.bin");
    resume["mapped_files"].append("Renamed Földer/b.bin");
    const Box box = Read(resume, &info);
    // The listed path equals the one in the metainfo, so it is no rename; the Box path is filled
    // only where the two differ.
    EXPECT_EQ(box.files[0].path, "");
    EXPECT_EQ(box.files[1].path, "Renamed Földer/b.bin");
}

TEST(ReadLibtorrentResume, FileSizesOfLibtorrent016) {
    const TorrentInfo info = TwoFiles();
    Json::Value resume;
    Json::Value size;
    // Each entry is a pair in fixed order, size first and then time. Only the first file gets one,
    // so the second must keep a size of 0.
    size.append(1000);
    size.append(1700000000);
    resume["file sizes"].append(size);
    const Box box = Read(resume, &info);
    EXPECT_EQ(box.files[0].sizeOnDisk, 1000u);
    EXPECT_EQ(box.files[0].lastCheckedTime, 1700000000);
    EXPECT_EQ(box.files[1].sizeOnDisk, 0u);
}

TEST(ReadLibtorrentResume, MagnetWithoutMetadata) {
    Json::Value resume;
    resume["name"] = "magnet été";
    resume["pieces"] = "";
    resume["trackers"] = Tiers({{"http://t1/a"}, {"udp://t2:80"}});
    // Without metainfo there are no files to have blocks, so the empty "pieces" does not make the
    // completion unknown, as it does for a torrent with files.
    const Box box = Read(resume);
    EXPECT_EQ(box.name, "magnet été");
    EXPECT_TRUE(box.files.empty());
    EXPECT_TRUE(box.blocks.empty());
    EXPECT_EQ(box.blockSize, 0u);
    EXPECT_FALSE(box.completionUnknown);
    EXPECT_EQ(box.trackers.size(), 2u);
    TorrentInfo named = TwoFiles();
    EXPECT_EQ(Read(resume, &named).name, "multi");  // the metainfo's name comes first
    // An empty name in the metainfo counts as none, and the name in the resume data is used after
    // all.
    named.name.clear();
    EXPECT_EQ(Read(resume, &named).name, "magnet été");
}

// A v1 torrent has 32 zero bytes; a hybrid its SHA-256.
TEST(ReadLibtorrentResume, V2InfoHash) {
    Json::Value resume;
    resume["info-hash2"] = std::string(32, '\0');
    EXPECT_EQ(Read(resume).infoHashV2, "");
    // 1 + 30 + 1 bytes make 64 hex digits. The distinct ends would reveal a reversed or shortened
    // hash, and the first byte a lost leading zero.
    resume["info-hash2"] = "\x01" + std::string(30, '\x22') + "\xff";
    EXPECT_EQ(Read(resume).infoHashV2, "01" + std::string(60, '2') + "ff");
    // Any length but 32 is damage, even though 20 bytes is the size of a v1 info-hash.
    resume["info-hash2"] = std::string(20, 'h');
    EXPECT_EQ(ReadFailure(resume), std::string(kFile) + ": \"info-hash2\" is \"" +
                                       std::string(20, 'h') + "\", not a v2 info-hash of 32 bytes");
}

TEST(ReadLibtorrentResume, DamageNamesTheKeyAndTheValue) {
    const TorrentInfo info = TwoFiles();
    // Each case damages a single key, so the message can only be about that one. Strings are
    // quoted in the message and numbers are not.
    const struct {
        const char* key;
        Json::Value value;
        const char* message;
    } cases[] = {
        {"total_uploaded", "lots", "\"total_uploaded\" is \"lots\", not a byte count"},
        {"active_time", -5, "\"active_time\" is -5, not a number of seconds"},
        {"paused", 2, "\"paused\" is 2, not a flag"},
        {"save_path", 7, "\"save_path\" is 7, not a string"},
        {"trackers", "http://a", "\"trackers\" is \"http://a\", not a list"},
        {"max_connections", "many", "\"max_connections\" is \"many\", not a number of connections"},
        {"download_rate_limit", Json::Int64{1} << 40,
         "\"download_rate_limit\" is 1099511627776, not a rate"},
        {"mapped_files", "x", "\"mapped_files\" is \"x\", not a list"},
        {"unfinished", "x", "\"unfinished\" is \"x\", not a list"},
        {"blocks per piece", -1, "\"blocks per piece\" is -1, not a number of blocks"},
    };
    for (const auto& c : cases) {
        Json::Value resume;
        resume[c.key] = c.value;
        EXPECT_EQ(ReadFailure(resume, &info), std::string(kFile) + ": " + c.message) << c.key;
    }
    // For a value inside a list the message gives the whole way to it, with the index of the
    // entry. The bitmask is well formed, so only the piece index can be refused.
    Json::Value partial;
    partial["piece"] = -1;
    partial["bitmask"] = "\1";
    Json::Value resume;
    resume["unfinished"].append(partial);
    EXPECT_EQ(ReadFailure(resume, &info),
              std::string(kFile) + ": \"unfinished\"[0][\"piece\"] is -1, not a piece index");
}

// Resume data that libtorrent 2.0.11 itself wrote (lt.write_resume_data, see fuzz/make-corpus):
// a v1+v2 hybrid of 10 blocks in pieces of 4, the first piece present, blocks 0, 2 and 3 of the
// second done, paused and not auto-managed.
TEST(ReadLibtorrentResume, WhatLibtorrentWrites) {
    const std::string seed =
        ReadFile(TM_SOURCE_DIR "/fuzz/corpus/fastresume/libtorrent2-hybrid-unfinished");
    // The seed holds two bencoded documents, the resume data first and the metainfo after a marker
    // of 7 characters, which is what split + 7 skips.
    const std::size_t split = seed.find("#SPLIT#");
    ASSERT_NE(split, std::string::npos);
    const Document resume = DecodeBencode(seed.substr(0, split));
    const Document metainfo = DecodeBencode(seed.substr(split + 7));
    // Kept as a Field because it is needed twice: for the facts the reader takes and for the raw
    // bytes hashed below.
    const Field info = Field(metainfo.Root(), "hybrid.torrent")["info"];
    const TorrentInfo facts = ReadTorrentInfo(info);
    Box box;
    ReadLibtorrentResume(Field(resume.Root(), kFile), &facts, ApplyLibtorrentFilePriority, box);
    unsigned char sha256[SHA256_DIGEST_LENGTH];
    // The v2 info-hash is the SHA-256 of the info dictionary exactly as encoded, so the expected
    // value is computed from its raw bytes and not from anything parsed.
    const std::string_view raw = info.Get()->Raw();
    SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), sha256);
    EXPECT_EQ(box.infoHashV2,
              BytesToHex(std::string_view(reinterpret_cast<const char*>(sha256), sizeof sha256)));
    EXPECT_EQ(box.name, "hybrid.bin");
    // Piece 0 is DDDD, piece 1 DnDD, and the two blocks left for piece 2 are nn.
    EXPECT_EQ(Flags(box.blocks), "DDDDDnDDnn");
    EXPECT_TRUE(box.isPaused);
    EXPECT_FALSE(box.isForced);
    EXPECT_EQ(box.savePath, "/tmp/tm-fuzz-seed");
    ASSERT_EQ(box.files.size(), 1u);
    EXPECT_EQ(box.files[0].priority, 0);
    EXPECT_FALSE(box.files[0].doNotDownload);
}

TEST(ReadTorrentInfo, FilesInMetainfoOrder) {
    Json::Value metainfo;
    metainfo["info"]["name"] = "top";
    // Differs from "name" so that the test can tell which of the two is used where: this one for
    // the torrent's name, the plain one for the paths.
    metainfo["info"]["name.utf-8"] = "töp";
    metainfo["info"]["piece length"] = 32768;
    Json::Value file;
    file["length"] = 5;
    file["path"].append("dir");
    file["path"].append("a");
    metainfo["info"]["files"].append(file);
    file["length"] = 0;
    // Starts the path afresh; otherwise "b" would be appended to the first file's path and give
    // dir/a/b.
    file["path"] = Json::Value(Json::arrayValue);
    file["path"].append("b");
    metainfo["info"]["files"].append(file);
    Document document = DecodeBencode(Bencode(metainfo));
    TorrentInfo info = ReadTorrentInfo(Field(document.Root(), "x.torrent")["info"]);
    EXPECT_EQ(info.name, "töp");
    EXPECT_EQ(info.pieceLength, 32768u);
    ASSERT_EQ(info.files.size(), 2u);
    EXPECT_EQ(info.files[0].path, "top/dir/a");  // the "name" the files lie under, not the UTF-8
    EXPECT_EQ(info.files[0].length, 5u);
    EXPECT_EQ(info.files[1].path, "top/b");

    // Now the single-file form: "length" sits directly in the info dictionary, and the only file
    // takes the plain "name" as its path. The missing piece length reads as 0 and is no error.
    metainfo["info"].removeMember("files");
    metainfo["info"].removeMember("piece length");
    metainfo["info"]["length"] = 7;
    document = DecodeBencode(Bencode(metainfo));
    info = ReadTorrentInfo(Field(document.Root(), "x.torrent")["info"]);
    ASSERT_EQ(info.files.size(), 1u);
    EXPECT_EQ(info.files[0].path, "top");
    EXPECT_EQ(info.files[0].length, 7u);
    EXPECT_EQ(info.pieceLength, 0u);

    metainfo["info"]["length"] = -7;
    document = DecodeBencode(Bencode(metainfo));
    try {
        ReadTorrentInfo(Field(document.Root(), "x.torrent")["info"]);
        // Reached only if nothing was thrown; without it a negative length that was accepted would
        // pass unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const FieldError& error) {
        EXPECT_STREQ(error.what(), "x.torrent: \"info\"[\"length\"] is -7, not a length");
    }
}

}  // namespace
