#include "rtorrent/SessionRecord.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <map>
#include <optional>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "codec/DecodeError.h"
#include "common/Hex.h"
#include "common/PercentEncoding.h"
#include "common/Printable.h"
#include "common/TorrentError.h"
#include "libtorrent/Pieces.h"
#include "libtorrent/ResumeFormat.h"
#include "model/BoxPriority.h"
#include "model/MetainfoTrackers.h"
#include "model/Payload.h"
#include "model/RenamedPath.h"
#include "rtorrent/Metainfo.h"
#include "rtorrent/SessionDir.h"
#include "rtorrent/SessionFormat.h"

namespace {

[[noreturn]] void Fail(const Box& box, const std::string& reason) {
    throw TorrentError(box.infoHash, box.name, reason);
}

// "show/s1/a.mkv" gives "show"; a path without a slash is returned whole, since find then yields
// npos.
std::string FirstElement(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// Per file, whether rtorrent finds its data where the box has it: rtorrent takes the metainfo's
// "name" and "path" below its directory, the box's data lies at the file's own path, else at the
// metainfo's "name.utf-8" and "path.utf-8" where given.
std::vector<bool> FoundInPlace(const SessionLayout& layout,
                               const std::vector<Box::FileInfo>& files) {
    const Metainfo& metainfo = layout.metainfo;
    // Taking the folder from the directory lets a renamed top folder still match: with directory
    // "/d/new" and metainfo path "a.mkv", the box path "new/a.mkv" is found and "new/b.mkv" is
    // not.
    const std::string folder = boost::filesystem::path(layout.directory).filename().string();
    std::vector<bool> found(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Box::FileInfo& file = files[i];
        // A file lying under another name on disk stays false, whatever its path says.
        if (!file.pathOnDisk.empty()) {
            continue;
        }
        // An empty path falls back to the same names that FilesWithPaths fills in, so the list
        // gives the same answer before and after that step.
        const std::string boxPath = !file.path.empty() ? file.path
                                    : metainfo.multiFile
                                        ? metainfo.preferredName + "/" + metainfo.preferredPaths[i]
                                        : metainfo.preferredName;
        found[i] =
            boxPath == (metainfo.multiFile ? folder + "/" + metainfo.paths[i] : metainfo.name);
    }
    return found;
}

// The first and one past the last piece a file of length bytes at offset touches; for a file of
// 0 bytes, as rtorrent counts its "completed", the piece at its offset.
std::pair<std::uint64_t, std::uint64_t> PieceSpan(std::uint64_t offset, std::uint64_t length,
                                                  std::uint64_t pieceLength, std::uint64_t count) {
    // An empty file behind a payload that exactly fills its pieces has offset / pieceLength equal
    // to count; the caps then give it an empty span instead of one past the last piece.
    const std::uint64_t first = std::min(offset / pieceLength, count);
    if (length == 0) {
        return {first, std::min(first + 1, count)};
    }
    // The last byte decides, not the end offset: offset 16 and length 16 with pieces of 16 give 31
    // / 16 + 1 = 2, so the span is {1, 2}. Without the - 1 it would take in piece 2 as well.
    return {first, (offset + length - 1) / pieceLength + 1};
}

// rtorrent has no low level for files, so a low box priority becomes normal; only doNotDownload
// turns a file off.
std::int64_t FilePriority(const Box::FileInfo& file) {
    if (file.doNotDownload) {
        return kFileOff;
    }
    return FromBoxPriority(file.priority, -1, 1) >= 1 ? kFileHigh : kFileNormal;
}

// Shifts the box's priority, reduced to -1..1, up to 1..3: low is 1, normal 2, high 3. The clamp
// keeps out 0, which would switch transfers off; a pause is carried by "state" instead.
std::int64_t DownloadPriority(const Box& box) {
    if (!box.bandwidthPriority) {
        return kPriorityNormal;
    }
    return std::clamp<std::int64_t>(FromBoxPriority(*box.bandwidthPriority, -1, 1) + 2, 1, 3);
}

// Flags of a piece in Chunks::pieces.
constexpr char kPresent = static_cast<char>(kPiecePresent);  // as PieceFlags marks it
constexpr char kWanted = 2;                                  // holds bytes of a wanted file

// A piece counts in done or in wanted, not in both, as wanted takes only absent ones. The default
// value, without pieces, serves for a magnet.
struct Chunks {
    std::string pieces;  // one byte of flags per piece of the metainfo
    std::vector<std::int64_t> completedPerFile;
    std::uint64_t done = 0;
    std::uint64_t wanted = 0;  // missing pieces that hold bytes of a wanted file
};

// The pieces rtorrent is to take as there: those the box has, but for the pieces of any file it
// will not find where the box has it, or not at all, whose chunks it clears and hashes anyway.
Chunks CountChunks(const Box& box, const Metainfo& metainfo,
                   const std::vector<Box::FileInfo>& files, const std::vector<bool>& inPlace,
                   const std::vector<std::int64_t>& mtimes) {
    Chunks chunks;
    std::string& pieces = chunks.pieces;
    pieces = PieceFlags(box);  // empty when the completion is unknown: nothing present
    // Sizing by the metainfo gives every piece a flag byte for the loops below, even when
    // PieceFlags returned nothing.
    pieces.resize(static_cast<std::size_t>(metainfo.pieceCount), '\0');
    const auto at = [&pieces](std::uint64_t piece) {
        return pieces.begin() + static_cast<std::ptrdiff_t>(piece);
    };
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < files.size(); offset += files[i].length, ++i) {
        // Whole pieces are struck, with the bytes of neighbouring files in them: with pieces of 16
        // and files of 20 and 12 bytes, an absent first file clears pieces 0 and 1, and the second
        // file ends with 0 completed although its data is there. Empty files are passed over,
        // because PieceSpan can assign them a piece that holds only other files' bytes.
        if (files[i].length != 0 && (mtimes[i] == kMtimeNotCreated || !inPlace[i])) {
            const auto [first, end] =
                PieceSpan(offset, files[i].length, metainfo.pieceLength, pieces.size());
            std::fill(at(first), at(end), '\0');
        }
    }
    // This has to precede the setting of kWanted: the count compares with the exact value kPresent
    // and would pass over a piece that carries both flags.
    chunks.done = static_cast<std::uint64_t>(std::count(pieces.begin(), pieces.end(), kPresent));
    offset = 0;
    for (std::size_t i = 0; i < files.size(); offset += files[i].length, ++i) {
        const auto [first, end] =
            PieceSpan(offset, files[i].length, metainfo.pieceLength, pieces.size());
        // The bit is tested, not the whole value, because an earlier file may already have put
        // kWanted on a piece it shares with this one. A shared piece counts for each of its files,
        // so these numbers can add up to more than done.
        chunks.completedPerFile.push_back(
            std::count_if(at(first), at(end), [](char flags) { return (flags & kPresent) != 0; }));
        if (!files[i].doNotDownload && files[i].length != 0) {
            std::for_each(at(first), at(end), [](char& flags) { flags |= kWanted; });
        }
    }
    // Comparing with exactly kWanted leaves out the pieces that are also present.
    chunks.wanted = static_cast<std::uint64_t>(std::count(pieces.begin(), pieces.end(), kWanted));
    return chunks;
}

void WriteBitfield(const std::string& pieces, std::uint64_t done, BencodeWriter& out) {
    out.Key(resume_key::kBitfield);
    if (done == 0 || done == pieces.size()) {
        out.Int(static_cast<std::int64_t>(done));
        return;
    }
    // Rounded up to whole bytes, with the spare low bits left zero: of 10 pieces, having only 0
    // and 9 gives two bytes, 0x80 and 0x40.
    std::string bits((pieces.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if ((pieces[i] & kPresent) != 0) {
            bits[i / 8] = static_cast<char>(bits[i / 8] | 0x80 >> (i % 8));
        }
    }
    out.Bytes(bits);
}

using Tiers = std::vector<std::vector<std::string>>;

bool Contains(const Tiers& tiers, const std::string& url) {
    return std::any_of(tiers.begin(), tiers.end(), [&](const std::vector<std::string>& tier) {
        return std::find(tier.begin(), tier.end(), url) != tier.end();
    });
}

// rtorrent's group of a tier: the metainfo's tier that shares a tracker with it, if any.
std::optional<std::int64_t> GroupOf(const std::vector<std::string>& tier, const Tiers& metainfo) {
    // When the tier's trackers are spread over several of the metainfo's tiers, the lowest group
    // wins.
    for (std::size_t group = 0; group < metainfo.size(); ++group) {
        for (const std::string& url : tier) {
            const std::vector<std::string>& urls = metainfo[group];
            if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
                return static_cast<std::int64_t>(group);
            }
        }
    }
    return std::nullopt;
}

// The box's trackers as rtorrent keeps them beside the metainfo's: each of the metainfo's
// enabled or not, as rtorrent lists them, the others added into their group. Nothing when the
// box has no list of its own.
void WriteTrackers(const Box& box, const Tiers& metainfo, BencodeWriter& out) {
    if (box.trackers.empty()) {
        return;
    }
    struct Entry {
        bool enabled = true;
        std::optional<std::int64_t> group;  // of an added tracker
    };
    // The map yields the URLs in the sorted order a bencoded dictionary needs, and one entry per
    // URL even if tiers repeat it.
    std::map<std::string, Entry> entries;
    for (const std::vector<std::string>& tier : metainfo) {
        for (const std::string& url : tier) {
            // A tracker the box no longer has is still in the written ".torrent", so it is listed
            // as disabled rather than left out.
            entries[url].enabled = Contains(box.trackers, url);
        }
    }
    std::int64_t newGroup = static_cast<std::int64_t>(metainfo.size());
    for (const std::vector<std::string>& tier : box.trackers) {
        // With metainfo tiers {a} and {b}, the box tiers {a, x}, {y} and {z} put x in group 0, y
        // in 2 and z in 3. newGroup moves on only when a tier has taken it, which keeps the new
        // groups consecutive.
        const std::int64_t group = GroupOf(tier, metainfo).value_or(newGroup);
        newGroup += group == newGroup ? 1 : 0;
        for (const std::string& url : tier) {
            // The metainfo's trackers already have an entry and keep it without a group, so they
            // are not marked as extra. For an added URL that the box repeats, the first tier's
            // group stands.
            if (entries.count(url) == 0) {
                entries[url].group = group;
            }
        }
    }
    out.Key(resume_key::kTrackers).BeginDict();
    for (const auto& [url, entry] : entries) {
        out.Key(url).BeginDict().Key(resume_key::kEnabled).Int(entry.enabled ? 1 : 0);
        if (entry.group) {
            out.Key(resume_key::kExtraTracker).Int(1).Key(resume_key::kGroup).Int(*entry.group);
        }
        out.End();
    }
    out.End();
}

// The resume data, with the metainfo's trackers as the written ".torrent" has them.
std::string Resume(const Box& box, const Tiers& metainfoTrackers, const Chunks& chunks,
                   const std::vector<std::int64_t>& mtimes) {
    BencodeWriter out;
    out.BeginDict();
    // A bitfield of 0 would claim that no chunk is there; with the key left out, rtorrent finds
    // out by hashing.
    if (!box.completionUnknown) {
        WriteBitfield(chunks.pieces, chunks.done, out);
    }
    out.Key(resume_key::kFiles).BeginList();
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        out.BeginDict()
            .Key(resume_key::kCompleted)
            .Int(chunks.completedPerFile[i])
            .Key(resume_key::kMtime)
            .Int(mtimes[i])
            .Key(resume_key::kPriority)
            .Int(FilePriority(box.files[i]))
            .End();
    }
    out.End();
    WriteTrackers(box, metainfoTrackers, out);
    return out.End().Finish();
}

std::string MagnetResume() {
    BencodeWriter out;
    out.BeginDict().Key(resume_key::kBitfield).Int(0);
    out.Key(resume_key::kFiles).BeginList();
    out.BeginDict()
        .Key(resume_key::kCompleted)
        .Int(0)
        .Key(resume_key::kMtime)
        .Int(kMtimeNotCreated);
    out.Key(resume_key::kPriority).Int(kFileNormal).End();
    out.End();
    return out.End().Finish();
}

std::string State(const Box& box, const std::string& directory, const Chunks& chunks) {
    // Without pieces, done == size would hold as 0 == 0, so the test for an empty list is what
    // keeps a magnet from being written as complete.
    const bool complete =
        !box.completionUnknown && !chunks.pieces.empty() && chunks.done == chunks.pieces.size();
    BencodeWriter out;
    out.BeginDict();
    out.Key(state_key::kChunksDone).Int(static_cast<std::int64_t>(chunks.done));
    out.Key(state_key::kChunksWanted).Int(static_cast<std::int64_t>(chunks.wanted));
    out.Key(state_key::kComplete).Int(complete ? 1 : 0);
    // Left out for an unknown time: ApplyState then falls back to "timestamp.started", which is
    // written as 0 in that case, and arrives at 0 too.
    if (box.addedTime > 0) {
        out.Key(state_key::kCustom).BeginDict();
        out.Key(state_key::kAddTime).Bytes(std::to_string(box.addedTime)).End();
    }
    // "custom1" has room for one label, so the first is kept and further ones are dropped; without
    // labels the key is written empty.
    out.Key(state_key::kCustom1).Bytes(box.labels.empty() ? "" : PercentEncoded(box.labels[0]));
    out.Key(state_key::kDirectory).Bytes(directory);
    out.Key(state_key::kPriority).Int(DownloadPriority(box));
    out.Key(state_key::kState).Int(box.isPaused ? 0 : kStateStarted);
    out.Key(state_key::kTimestampFinished).Int(std::max<std::int64_t>(0, box.completedTime));
    out.Key(state_key::kTimestampStarted).Int(std::max<std::int64_t>(0, box.addedTime));
    // The writer is given signed 64-bit integers, so a counter above INT64_MAX is capped; it would
    // otherwise turn negative, which ApplyState reads as 0.
    out.Key(state_key::kTotalDownloaded)
        .Int(static_cast<std::int64_t>(std::min<std::uint64_t>(box.downloadedBytes, INT64_MAX)));
    out.Key(state_key::kTotalUploaded)
        .Int(static_cast<std::int64_t>(std::min<std::uint64_t>(box.uploadedBytes, INT64_MAX)));
    return out.End().Finish();
}

// "announce" (the first URL) and "announce-list"; nothing without a tracker.
void WriteAnnounce(const std::vector<std::vector<std::string>>& tiers, BencodeWriter& out) {
    // A first tier without URLs ends it as well, since tiers[0][0] is read next.
    if (tiers.empty() || tiers[0].empty()) {
        return;
    }
    out.Key("announce").Bytes(tiers[0][0]);
    WriteTrackerTiers(tiers, out.Key("announce-list"));
}

// rtorrent's own form of a magnet without metadata (see SessionFormat.h).
std::string MagnetStandIn(const Box& box) {
    BencodeWriter out;
    out.BeginDict();
    WriteAnnounce(box.trackers, out);
    out.Key("info").BeginDict();
    out.Key(kMetaDownloadKey).Int(1);
    out.Key("name").Bytes(SessionFileStem(box.infoHash) + std::string(kMetaSuffix));
    // The dereference relies on ReadSessionLayout having accepted the info-hash; its 40 digits
    // become the 20 bytes of "pieces".
    out.Key("pieces").Bytes(*HexToBytes(box.infoHash));
    out.End();
    // A box that kept no link gets the shortest one that names the torrent; its trackers are in
    // the announce keys above.
    out.Key(kMagnetUriKey)
        .Bytes(box.magnetUri.empty() ? "magnet:?xt=urn:btih:" + box.infoHash : box.magnetUri);
    out.Key(kMetaCommandsKey).BeginDict();
    out.Key("commands").BeginList().Bytes("d.directory.set=\"" + box.savePath + "\"").End();
    out.Key("print_log").Int(0);
    // Follows isPaused just as "state" does in State, so the two files agree on whether the magnet
    // runs.
    out.Key("start").Int(box.isPaused ? 0 : 1);
    out.End();
    return out.End().Finish();
}

}  // namespace

SessionLayout ReadSessionLayout(const Box& box) {
    if (box.infoHash.size() != 40 || !HexToBytes(box.infoHash)) {
        Fail(box, "info-hash is not 40 hexadecimal digits");
    }
    if (!boost::filesystem::path(box.savePath).is_absolute()) {
        Fail(box, "save path is not absolute: \"" + Printable(box.savePath) + "\"");
    }
    SessionLayout layout;
    layout.directory = box.savePath;
    // A magnet ends here with its hash and save path checked; its Metainfo stays at the defaults
    // and its files are not looked at.
    if (box.metainfo.empty()) {
        return layout;
    }
    try {
        layout.metainfo = ReadMetainfoFacts(DecodeBencodeView(box.metainfo).Root());
    } catch (const DecodeError& error) {
        Fail(box, std::string("metainfo: ") + error.what());
    } catch (const Exception& error) {
        Fail(box, std::string("metainfo: ") + error.what());
    }
    // Later steps use an index into box.files for the metainfo's paths and preferredPaths too, so
    // a different count would read past their ends.
    if (layout.metainfo.metaDownload || layout.metainfo.files.size() != box.files.size()) {
        Fail(box, "the metainfo's files are not the torrent's");
    }
    // The piece flags come from the box, but the spans are computed with the metainfo's length; if
    // the two differed, pieces would be struck and counted at the wrong indices.
    if (layout.metainfo.pieceLength != box.pieceLength) {
        Fail(box, "the piece length is not the metainfo's");
    }
    if (!layout.metainfo.canonicalInfo) {
        Fail(box, "rtorrent refuses its metainfo: the info dictionary is not bencoded in order");
    }
    for (const Box::FileInfo& file : box.files) {
        // Both names are checked because either can be where the data lies; an empty one means
        // "not given".
        for (const std::string* path : {&file.path, &file.pathOnDisk}) {
            if (!path->empty() && !StaysInsideDownloadDir(*path)) {
                Fail(box, "a file's path leaves the save path: \"" + Printable(*path) + "\"");
            }
        }
    }
    if (layout.metainfo.multiFile) {
        // The first file's folder, as the payload steps see it (FilesWithPaths).
        const std::string& first = box.files.front().path;
        // With save path "/d" and the first path "new/s1/a.mkv", the directory becomes "/d/new".
        // rtorrent takes one folder per torrent, so files the box keeps under another one fail the
        // test in FoundInPlace.
        const std::string folder =
            first.empty() ? layout.metainfo.preferredName : FirstElement(first);
        // "." would make the save path itself the torrent's folder, and ".." its parent.
        if (folder.empty() || folder == "." || folder == "..") {
            Fail(box, "a renamed folder is not a folder name: \"" + Printable(folder) + "\"");
        }
        layout.directory = (boost::filesystem::path(box.savePath) / folder).string();
    }
    return layout;
}

// Fills in empty paths on a copy and leaves order and count alone, so the result can be passed to
// BuildSessionRecord as its files.
std::vector<Box::FileInfo> FilesWithPaths(const Box& box, const SessionLayout& layout) {
    const Metainfo& metainfo = layout.metainfo;
    std::vector<Box::FileInfo> files = box.files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Box::FileInfo& file = files[i];
        if (file.path.empty()) {
            file.path = metainfo.multiFile
                            ? metainfo.preferredName + "/" + metainfo.preferredPaths[i]
                            : metainfo.preferredName;
        }
    }
    return files;
}

// The paths keep the metainfo's file order, so mtimes gathered from them in turn line up with
// box.files.
std::vector<std::string> SessionFilePaths(const SessionLayout& layout) {
    std::vector<std::string> paths;
    paths.reserve(layout.metainfo.paths.size());
    for (const std::string& path : layout.metainfo.paths) {
        paths.push_back((boost::filesystem::path(layout.directory) / path).string());
    }
    return paths;
}

std::vector<std::string> SessionFilePaths(const Box& box) {
    return SessionFilePaths(ReadSessionLayout(box));
}

SessionRecord BuildSessionRecord(const Box& box, const SessionLayout& layout,
                                 const std::vector<Box::FileInfo>& files,
                                 const std::vector<std::int64_t>& mtimes) {
    SessionRecord record;
    record.directory = layout.directory;
    // This comes before the size checks, so files and mtimes are not read for a magnet.
    if (box.metainfo.empty()) {
        record.torrent = MagnetStandIn(box);
        record.state = State(box, layout.directory, Chunks{});
        record.resume = MagnetResume();
        return record;
    }
    if (files.size() != box.files.size()) {
        Fail(box, "no record on disk of every file");
    }
    if (mtimes.size() != box.files.size()) {
        Fail(box, "no mtime for every file");
    }
    // Has to come before CountChunks, which strikes the pieces of the files that fail here.
    const std::vector<bool> inPlace = FoundInPlace(layout, files);
    const Chunks chunks = CountChunks(box, layout.metainfo, files, inPlace, mtimes);
    record.filesElsewhere =
        static_cast<std::uint64_t>(std::count(inPlace.begin(), inPlace.end(), false));
    // rtorrent loads no torrent without a tracker unless DHT is on: a metainfo without any gets
    // the box's, which are then the metainfo's.
    record.torrent = box.metainfo;
    // Points at the tracker list the written ".torrent" will carry, because Resume compares the
    // box with that one. If it stayed on the empty list after the box's trackers went into the
    // metainfo, each of them would also be written as an extra tracker.
    const Tiers* metainfoTrackers = &layout.metainfo.trackers;
    if (metainfoTrackers->empty() && !box.trackers.empty() && !box.trackers[0].empty()) {
        record.torrent =
            MetainfoWithTrackers(TopLevelMembers(box.metainfo.View()), box.trackers).Joined();
        metainfoTrackers = &box.trackers;
    }
    record.withoutTrackers = metainfoTrackers->empty();
    record.state = State(box, layout.directory, chunks);
    record.resume = Resume(box, *metainfoTrackers, chunks, mtimes);
    return record;
}

// box.files may hold empty paths here; FoundInPlace resolves those itself, so FilesWithPaths is
// not needed first.
SessionRecord BuildSessionRecord(const Box& box, const std::vector<std::int64_t>& mtimes) {
    return BuildSessionRecord(box, ReadSessionLayout(box), box.files, mtimes);
}
