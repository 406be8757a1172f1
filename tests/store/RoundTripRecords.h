/*
 * Builds three torrents in memory and turns a Box into named strings, so that two boxes can be
 * compared field by field and a mismatch reads as text. Metainfo bencodes a torrent, TorrentRecord
 * hashes that text and lays out files and blocks to match it, and Records sets the values clients
 * store on top. The Show functions reduce equivalent forms to one text: another block size, or
 * trackers left to the metainfo, compare equal. BoxFields ties each field's name to its function,
 * and a caller walks that table for both boxes.
 */
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "common/Sha1.h"
#include "model/Box.h"
#include "support/Bdecoded.h"
#include "support/JsonBencode.h"

// The records the round trip of every (reader, writer) pair starts from, and the fields of Box
// it compares, each shown as text.

namespace round_trip {

// TorrentRecord's blocks are half this long, so each full piece spans two blocks and ShowPieces
// has to combine them.
constexpr std::uint64_t kPieceLength = 32768;  // two blocks of 16 KiB

// Input for both the metainfo and the Box. The path goes into the metainfo only; TorrentRecord
// copies just the length, so a Box file has a path only once a record sets one.
struct FileSpec {
    std::string path;  // in the metainfo, the top folder included
    std::uint64_t length;
};

// A metainfo of one file, or of several in the folder name, announcing to announce.
inline std::string Metainfo(const std::string& name, const std::vector<FileSpec>& files,
                            const std::string& announce) {
    Json::Value metainfo;
    metainfo["announce"] = announce;
    // A reference into metainfo, so everything set through it lands in the dictionary that is
    // encoded at the end.
    Json::Value& info = metainfo["info"];
    info["name"] = name;
    info["piece length"] = Json::Int64(kPieceLength);
    std::uint64_t total = 0;
    if (files.size() == 1) {
        info["length"] = Json::UInt64(files[0].length);
        total = files[0].length;
    }
    // Runs only for several files, since a single one is described by "length" alone. Each path
    // must start with name and a slash, which substr cuts off: "alpha/one.bin" becomes "one.bin".
    // The rest is appended as one path element, so files belong directly in the top folder.
    for (std::size_t i = 0; files.size() > 1 && i < files.size(); ++i) {
        Json::Value file;
        file["length"] = Json::UInt64(files[i].length);
        file["path"].append(files[i].path.substr(name.size() + 1));
        info["files"].append(file);
        total += files[i].length;
    }
    // Twenty filler bytes per piece, rounded up so that a short last piece counts: 80000 bytes
    // give (80000 + 32767) / 32768 = 3 pieces and 60 bytes. They are no real hashes, so no data
    // could be checked against them.
    info["pieces"] = std::string(20 * ((total + kPieceLength - 1) / kPieceLength), 'p');
    return Bencode(metainfo);
}

// A torrent with metadata whose pieces are present as flags ('1' or '0' per piece) say.
inline Box TorrentRecord(const std::string& name, const std::vector<FileSpec>& files,
                         const std::string& pieceFlags) {
    Box box;
    box.name = name;
    box.metainfo = Metainfo(name, files, "http://tracker.invalid/" + name);
    // Hashes the "info" bytes exactly as they stand in the metainfo, not a second encoding of
    // them, so the hash matches what ShowMetadata computes later. metainfo must be set before this
    // line.
    box.infoHash = Sha1Hex(std::string(DecodeBencodeView(box.metainfo).Root().Find("info")->Raw()));
    box.pieceLength = kPieceLength;
    box.blockSize = 16384;
    for (const FileSpec& spec : files) {
        Box::FileInfo file;
        file.length = spec.length;
        box.files.push_back(file);
    }
    std::uint64_t total = 0;
    for (const FileSpec& spec : files) {
        total += spec.length;
    }
    // Rounded up like the pieces: 80000 bytes make 5 blocks, the last one short.
    const std::uint64_t blocks = (total + box.blockSize - 1) / box.blockSize;
    for (std::uint64_t block = 0; block < blocks; ++block) {
        BlockInfo info;
        // Maps a block to the piece that holds its first byte: block 4 starts at 65536, and 65536
        // / 32768 is piece 2. pieceFlags therefore needs a character for each piece, three for
        // 80000 bytes.
        info.isDone = pieceFlags[block * box.blockSize / kPieceLength] == '1';
        box.blocks.push_back(info);
    }
    return box;
}

// Values every client keeps exactly: whole seconds, speeds in whole KiB/s, ratios of a few
// decimals, idle limits in whole minutes, priorities normal (0) and high (20), one label.
inline std::vector<Box> Records() {
    Box complete = TorrentRecord(
        "alpha", {{"alpha/one.bin", 40000}, {"alpha/two.txt", 30000}, {"alpha/skip.bin", 10000}},
        "111");
    complete.files[1].priority = 20;
    complete.files[1].path = "alpha/two renamed.txt";
    // This file covers bytes 70000 to 79999, so it shares piece 2, which starts at 65536, with the
    // file before it. The record still marks that piece present.
    complete.files[2].doNotDownload = true;
    complete.savePath = "/data";
    complete.addedTime = 1700000000;
    complete.completedTime = 1700000300;
    complete.downloadedBytes = 1048576;
    complete.uploadedBytes = 2097152;
    // The same tracker as the metainfo's announce, so a reader that leaves trackers empty still
    // gives the same text in ShowTrackers.
    complete.trackers = {{"http://tracker.invalid/alpha"}};
    complete.labels = {"tv"};
    complete.maxConnections = 50;
    complete.ratioLimit = {Box::LimitMode::Enabled, 1.5};
    complete.idleSeedingLimit = {Box::LimitMode::Enabled, 45};
    complete.downloadSpeedLimit = {Box::LimitMode::Enabled, 102400};
    // Kept equal to the sum of the next two, 3000 + 600, as a client may store only some of the
    // three and derive the rest.
    complete.activeSeconds = 3600;
    complete.seedingSeconds = 3000;
    complete.downloadingSeconds = 600;
    complete.lastActivityTime = 1700000500;
    complete.sequentialDownload = true;
    complete.firstLastPiecesFirst = true;

    // Four pieces of 32768 bytes with the first two present, which is the 65536 bytes set as
    // downloaded below.
    Box partial = TorrentRecord("beta.bin", {{"beta.bin", 131072}}, "1100");
    partial.isPaused = true;
    partial.savePath = "/data/incoming";
    partial.completedSavePath = "/data/done";
    partial.addedTime = 1700000100;
    partial.downloadedBytes = 65536;
    partial.trackers = {{"http://edited.invalid/a", "http://edited.invalid/b"},
                        {"udp://edited.invalid:6969"}};  // not the metainfo's: edited
    partial.uploadSpeedLimit = {Box::LimitMode::Enabled, 51200};
    // Disabled is not the same as leaving the limit alone: Show gives "unlimited" for it and
    // "global" for UseGlobal.
    partial.idleSeedingLimit = {Box::LimitMode::Disabled, 0};
    partial.activeSeconds = 1200;
    partial.seedingSeconds = 0;
    partial.downloadingSeconds = 1200;
    partial.lastActivityTime = 1700000400;
    partial.sequentialDownload = false;
    partial.firstLastPiecesFirst = false;
    partial.queuePosition = 0;

    Box magnet;
    // Written out because there is no metainfo to hash. With metainfo left empty, ShowMetadata
    // gives "magnet" and ShowPieces an empty text.
    magnet.infoHash = "0123456789abcdef0123456789abcdef01234567";
    magnet.name = "gamma";
    // Repeats the hash, name and tracker of the fields around it, the tracker percent-encoded, so
    // a reader gets the same values from the link or from stored fields. Change them together.
    magnet.magnetUri =
        "magnet:?xt=urn:btih:" + magnet.infoHash + "&dn=gamma&tr=http%3A%2F%2Ftracker.invalid%2Fc";
    magnet.isPaused = true;
    magnet.savePath = "/data";
    magnet.addedTime = 1700000200;
    magnet.trackers = {{"http://tracker.invalid/c"}};
    // Zero is a known value here: Show prints "0" for it but "none" for an unset one, so a client
    // that drops it fails the comparison.
    magnet.activeSeconds = 0;
    magnet.seedingSeconds = 0;
    magnet.downloadingSeconds = 0;
    magnet.sequentialDownload = false;
    magnet.firstLastPiecesFirst = false;
    magnet.queuePosition = 1;
    return {complete, partial, magnet};
}

inline std::string Show(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "none";
}

inline std::string Show(const std::optional<bool>& value) {
    return value ? (*value ? "yes" : "no") : "none";
}

// A ratio of 1.5 shows as "limit 1.500000", because std::to_string writes six decimals; smaller
// differences do not show.
inline std::string Show(const Box::Limit& limit) {
    switch (limit.mode) {
        case Box::LimitMode::Enabled:
            return "limit " + std::to_string(limit.value);
        case Box::LimitMode::Disabled:
            return "unlimited";
        case Box::LimitMode::UseGlobal:
            break;
    }
    return "global";
}

// Brackets keep the grouping visible: tiers {a, b} and {c} give "[a b ][c ]", while {a} and {b, c}
// give "[a ][b c ]". Order counts as well.
inline std::string ShowTiers(const std::vector<std::vector<std::string>>& tiers) {
    std::string text;
    for (const std::vector<std::string>& tier : tiers) {
        text += "[";
        for (const std::string& url : tier) {
            text += url + " ";
        }
        text += "]";
    }
    return text;
}

// The trackers a client announces to: the source's own list, else the metainfo's.
inline std::string ShowTrackers(const Box& box) {
    // A magnet without trackers also returns here, so an empty metainfo is never decoded.
    if (!box.trackers.empty() || box.metainfo.empty()) {
        return ShowTiers(box.trackers);
    }
    const Bdecoded metainfo = Bdecode(box.metainfo);
    // The list takes precedence over the single "announce", which is shown as one tier of one
    // tracker when there is no list.
    if (metainfo.Has("announce-list")) {
        std::vector<std::vector<std::string>> tiers;
        for (const Bdecoded& tier : metainfo["announce-list"].list) {
            tiers.push_back(tier.Strings());
        }
        return ShowTiers(tiers);
    }
    return ShowTiers({{metainfo["announce"].bytes}});
}

// One letter per piece: whether all its blocks are on disk; "unknown" when the source does not
// know, "" without metadata.
inline std::string ShowPieces(const Box& box) {
    if (box.metainfo.empty()) {
        return "";
    }
    if (box.completionUnknown) {
        return "unknown";
    }
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : box.files) {
        total += file.length;
    }
    std::string flags;
    // Walks by bytes, not by block index, so boxes with different block sizes give the same flags.
    // pieceLength must not be zero when the files hold bytes, since the loop advances by it.
    for (std::uint64_t start = 0; start < total; start += box.pieceLength) {
        // Cuts the last piece at the end of the data: for 80000 bytes piece 2 runs from 65536 to
        // 80000, so only block 4 is looked at, from 65536 / 16384 to 79999 / 16384.
        const std::uint64_t end = std::min(total, start + box.pieceLength);
        // With a block size of zero done starts false, which stops the loop before its condition
        // divides by that size; std::max protects the division in the initializer.
        bool done = box.blockSize != 0;
        for (std::uint64_t block = start / std::max<std::uint32_t>(box.blockSize, 1);
             done && block <= (end - 1) / box.blockSize; ++block) {
            // A block past the end of the list counts as absent, so a short list cannot make a
            // piece look complete.
            done = block < box.blocks.size() && box.blocks[block].isDone;
        }
        flags += done ? '1' : '0';
    }
    return flags;
}

// A skipped file shows "skip" in place of its priority, so that priority is not compared. The
// renamed file of the first record shows "priority 20 as alpha/two renamed.txt; ".
inline std::string ShowFiles(const Box& box) {
    std::string text;
    for (const Box::FileInfo& file : box.files) {
        text += (file.doNotDownload ? "skip" : "priority " + std::to_string(file.priority)) +
                (file.path.empty() ? "" : " as " + file.path) + "; ";
    }
    return text;
}

// The info dictionary's hash, which a rewritten metainfo keeps; "magnet" without metadata.
inline std::string ShowMetadata(const Box& box) {
    if (box.metainfo.empty()) {
        return "magnet";
    }
    // Computed from the metainfo, not taken from box.infoHash, so metadata that belongs to another
    // torrent shows up even when the stored hash is right.
    return Sha1Hex(std::string(DecodeBencodeView(box.metainfo).Root().Find("info")->Raw()));
}

// The name is the key by which the test looks up whether a client keeps the field, so it must
// match the spelling in the clients' sets.
struct BoxField {
    const char* name;
    std::string (*show)(const Box&);
};

// A Box field without an entry here is not compared by the round trip, and one with an entry is
// compared only for pairs whose clients both list its name.
inline const std::vector<BoxField>& BoxFields() {
    static const std::vector<BoxField> fields = {
        {"infoHash", [](const Box& b) { return b.infoHash; }},
        {"name", [](const Box& b) { return b.name; }},
        {"metadata", ShowMetadata},
        {"savePath", [](const Box& b) { return b.savePath; }},
        {"completedSavePath", [](const Box& b) { return b.completedSavePath; }},
        {"addedTime", [](const Box& b) { return std::to_string(b.addedTime); }},
        {"completedTime", [](const Box& b) { return std::to_string(b.completedTime); }},
        {"paused", [](const Box& b) { return std::string(b.isPaused ? "yes" : "no"); }},
        {"downloadedBytes", [](const Box& b) { return std::to_string(b.downloadedBytes); }},
        {"uploadedBytes", [](const Box& b) { return std::to_string(b.uploadedBytes); }},
        {"files", ShowFiles},
        {"pieces", ShowPieces},
        {"trackers", ShowTrackers},
        {"labels", [](const Box& b) { return ShowTiers({b.labels}); }},
        {"maxConnections",
         [](const Box& b) {
             // Converted explicitly so that the argument is exactly the integer overload's type;
             // another optional integer could convert to the bool overload too.
             return Show(b.maxConnections ? std::optional<std::int64_t>(*b.maxConnections)
                                          : std::nullopt);
         }},
        {"ratioLimit",
         [](const Box& b) {
             // Disabled and UseGlobal both show as "global", so a pair is not held to the
             // difference between them for ratios.
             return b.ratioLimit.mode == Box::LimitMode::Enabled ? Show(b.ratioLimit)
                                                                 : std::string("global");
         }},
        {"idleSeedingLimit", [](const Box& b) { return Show(b.idleSeedingLimit); }},
        {"downloadSpeedLimit", [](const Box& b) { return Show(b.downloadSpeedLimit); }},
        {"uploadSpeedLimit", [](const Box& b) { return Show(b.uploadSpeedLimit); }},
        {"activeSeconds", [](const Box& b) { return Show(b.activeSeconds); }},
        {"seedingSeconds", [](const Box& b) { return Show(b.seedingSeconds); }},
        {"downloadingSeconds", [](const Box& b) { return Show(b.downloadingSeconds); }},
        {"lastActivityTime", [](const Box& b) { return Show(b.lastActivityTime); }},
        {"sequentialDownload", [](const Box& b) { return Show(b.sequentialDownload); }},
        {"firstLastPiecesFirst", [](const Box& b) { return Show(b.firstLastPiecesFirst); }},
        {"queuePosition", [](const Box& b) { return Show(b.queuePosition); }},
    };
    return fields;
}

}  // namespace round_trip
