/*
 * Walks a Transmission configuration directory and yields one Box per torrent. The constructor
 * settles the work list: torrent and magnet files, sorted by queue.json, then resume files left
 * without a torrent. Next takes an entry under the mutex, reads and parses it without the lock,
 * and claims its info-hash under the lock again, so that a torrent present under two names is
 * yielded once. Reading an entry parses the torrent, lays the resume data over it, picks the
 * directory that holds the data now and last marks files that carry a ".part" name.
 */
#include "transmission/TransmissionTorrentIterator.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Printable.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "io/IFileStreamProvider.h"
#include "io/ReadFile.h"
#include "model/MagnetUri.h"
#include "transmission/MagnetLink.h"
#include "transmission/ResumeReader.h"

namespace fs = boost::filesystem;

namespace {

using Entry = TransmissionTorrentIterator::Entry;

// Upper-case digits do not count, so a file named with them is treated as one whose name gives no
// hash.
bool IsLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The hash a file name "<hash40><extension>" or "<name>.<hash16><extension>" gives, or "".
std::string HashOfName(std::string_view fileName, std::string_view extension) {
    // For a name shorter than the extension the unsigned subtraction wraps and substr keeps the
    // whole name, so the result means something only once EndsWith holds, which callers check
    // before using it.
    const std::string_view stem = fileName.substr(0, fileName.size() - extension.size());
    if (IsLowerHex(stem, 40)) {
        return std::string(stem);
    }
    // "Foo.0123456789abcdef.torrent" has the stem "Foo.0123456789abcdef"; the last dot is taken
    // because the name before it may hold dots too.
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos && IsLowerHex(stem.substr(dot + 1), 16)) {
        return std::string(stem.substr(dot + 1));
    }
    return "";
}

// Names of all entries in dir, sorted because directory order is unspecified. The error_code
// overloads end the loop on a failure at the start or midway, and the check after it turns either
// into an Exception, so a missing directory or a partial listing is not mistaken for a short one.
std::vector<std::string> ListFiles(const fs::path& dir) {
    boost::system::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        throw Exception("Unable to list directory: \"" + dir.string() + "\"");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The first 16 hex digits of each entry's hash: what the legacy names keep of it, and so what
// ties two names of one torrent together.
std::set<std::string> HashPrefixes(const std::vector<Entry>& entries) {
    std::set<std::string> prefixes;
    for (const Entry& entry : entries) {
        prefixes.insert(entry.hash.substr(0, 16));
    }
    return prefixes;
}

// An empty hash would match the empty prefix of an entry without a hash, so callers rule out empty
// hashes first.
bool Covers(const std::set<std::string>& prefixes, const std::string& hash) {
    return prefixes.count(hash.substr(0, 16)) != 0;
}

// Transmission loads every "*.torrent", and a "<hash40>.magnet" (4.x) for which no .torrent
// exists; a legacy name is left aside when its hash40 form exists, as the daemons take that one.
std::vector<Entry> TorrentEntries(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    for (const std::string& name : names) {
        if (EndsWith(name, ".torrent") && IsLowerHex(HashOfName(name, ".torrent"), 40)) {
            entries.push_back({Entry::Kind::Metainfo, name, HashOfName(name, ".torrent"), {}});
        }
    }
    // Taken after the first pass, so it holds the hashes of "<hash40>.torrent" names alone. The
    // later passes test against it and not against each other: a magnet beside a legacy .torrent
    // of the same hash stays in the list, and Claim drops whichever of the two is read second.
    const std::set<std::string> native = HashPrefixes(entries);
    for (const std::string& name : names) {
        const std::string hash = HashOfName(name, ".torrent");
        // Here hash is either empty or 16 digits long. A name without a hash is kept, since its
        // torrent is known only once the file is read.
        if (EndsWith(name, ".torrent") && hash.size() != 40 &&
            (hash.empty() || !Covers(native, hash))) {
            entries.push_back({Entry::Kind::Metainfo, name, hash, {}});
        }
    }
    for (const std::string& name : names) {
        const std::string hash = HashOfName(name, ".magnet");
        if (EndsWith(name, ".magnet") && hash.size() == 40 && !Covers(native, hash)) {
            entries.push_back({Entry::Kind::Magnet, name, hash, {}});
        }
    }
    return entries;
}

// Resume files that no torrent file names. Only decided when every torrent file's name gives
// its hash: Transmission finds a resume by the hash of whatever "*.torrent" it loads.
void AddOrphanResumes(const std::vector<std::string>& names, std::vector<Entry>& entries) {
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Entry& entry) { return entry.hash.empty(); })) {
        return;
    }
    // Compared by 16 digits, so "Foo.<hash16>.resume" counts as named by "<hash40>.torrent" and
    // the other way round. Magnet entries count as well.
    const std::set<std::string> torrents = HashPrefixes(entries);
    for (const std::string& name : names) {
        const std::string hash = EndsWith(name, ".resume") ? HashOfName(name, ".resume") : "";
        if (!hash.empty() && !Covers(torrents, hash)) {
            entries.push_back({Entry::Kind::OrphanResume, name, hash, {}});
        }
    }
}

std::string TextOf(const Value* value) {
    return value != nullptr && value->IsBytes() ? std::string(value->AsBytes()) : std::string();
}

// "name.utf-8" where the metainfo has it, as Transmission prefers it.
const Value* Preferred(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsBytes() ? utf8 : dict.Find(key);
}

// The tiers without empty URLs and without tiers that hold nothing else: [[""], ["u"]] gives
// [["u"]]. "announce" is used only when no tier is left, so it is not added to a list that already
// has trackers.
std::vector<std::vector<std::string>> Trackers(const Value& root) {
    std::vector<std::vector<std::string>> tiers;
    if (const Value* list = root.Find("announce-list"); list != nullptr && list->IsList()) {
        for (const Value& tier : *list) {
            std::vector<std::string> urls;
            for (const Value& url : tier) {
                if (url.IsBytes() && !url.AsBytes().empty()) {
                    urls.emplace_back(url.AsBytes());
                }
            }
            if (!urls.empty()) {
                tiers.push_back(std::move(urls));
            }
        }
    }
    const std::string announce = TextOf(root.Find("announce"));
    if (tiers.empty() && !announce.empty()) {
        tiers.push_back({announce});
    }
    return tiers;
}

// One parsed torrent file: the Box with the metainfo's facts, and every file's metainfo path.
struct Torrent {
    Box box;
    // Parallel to box.files, index for index; both stay empty for a magnet. Kept apart from the
    // Box because a file's own path may be cleared later, and the metainfo path is still needed to
    // look for it on disk.
    std::vector<std::string> paths;
};

// A 16-digit hash from a legacy name is only part of an info-hash, so the error then carries none
// and the file name in the reason identifies the torrent.
[[noreturn]] void FailFile(const Entry& entry, const std::string& reason) {
    throw TorrentError(entry.hash.size() == 40 ? entry.hash : "", "",
                       "torrents/" + entry.fileName + ": " + reason);
}

// Zero is a valid length. The sign is checked before the cast, as a negative value would turn into
// a huge unsigned one.
std::uint64_t Length(const Value* value, const Entry& entry) {
    if (value == nullptr || !value->IsInt() || value->AsInt() < 0) {
        FailFile(entry, "a file length is missing or negative");
    }
    return static_cast<std::uint64_t>(value->AsInt());
}

// With top "Foo" and components "a" and "b.txt" the result is "Foo/a/b.txt", relative to the save
// directory.
std::string JoinedPath(const std::string& top, const Value* components, const Entry& entry) {
    if (components == nullptr || !components->IsList()) {
        FailFile(entry, "a file has no path");
    }
    std::string path = top;
    for (const Value& component : *components) {
        if (!component.IsBytes()) {
            FailFile(entry, "a file path holds a value that is not text");
        }
        path += "/" + std::string(component.AsBytes());
    }
    return path;
}

void ReadInfo(const Value& info, const Entry& entry, Torrent& torrent) {
    Box& box = torrent.box;
    // The hash covers the bytes of "info" exactly as the file has them; encoding the parsed value
    // anew could change them and so give another torrent's hash. It comes from the content,
    // whatever the file is called.
    box.infoHash = Sha1Hex(info.Raw());
    box.name = TextOf(Preferred(info, "name"));
    if (box.name.empty()) {
        FailFile(entry, "the metainfo has no \"name\"");
    }
    const Value* pieceLength = info.Find("piece length");
    // A missing, non-integer or non-positive piece length becomes 0 instead of failing the
    // torrent.
    box.pieceLength = pieceLength != nullptr && pieceLength->IsInt() && pieceLength->AsInt() > 0
                          ? static_cast<std::uint64_t>(pieceLength->AsInt())
                          : 0;
    const Value* files = info.Find("files");
    // Without "files" the torrent is a single file that lies directly in the save directory: its
    // path is the name alone, not a folder of that name.
    if (files == nullptr) {
        torrent.paths.push_back(box.name);
        box.files.push_back({});
        box.files.back().length = Length(info.Find("length"), entry);
        return;
    }
    if (!files->IsList()) {
        FailFile(entry, "the metainfo's \"files\" is not a list");
    }
    for (const Value& file : *files) {
        if (!file.IsDict()) {
            FailFile(entry, "a metainfo file entry is not a dictionary");
        }
        torrent.paths.push_back(JoinedPath(box.name, Preferred(file, "path"), entry));
        box.files.push_back({});
        box.files.back().length = Length(file.Find("length"), entry);
    }
}

// 3.00's form of a magnet without metadata: {"announce" or "announce-list", "magnet-info":
// {"info_hash": 20 bytes, "display-name": name}}.
void ReadMagnetInfo(const Value& root, const Value& magnet, const Entry& entry, Torrent& torrent) {
    const Value* hash = magnet.Find("info_hash");
    if (hash == nullptr || !hash->IsBytes() || hash->AsBytes().size() != 20) {
        FailFile(entry, "\"magnet-info\" has no 20-byte \"info_hash\"");
    }
    // A link has a flat list of trackers, so the tiers are joined in order for it, while
    // box.trackers keeps them as tiers. The metainfo and the files stay empty, which marks the Box
    // as a magnet without metadata.
    MagnetUri link{BytesToHex(hash->AsBytes()), TextOf(magnet.Find("display-name")), {}};
    torrent.box.trackers = Trackers(root);
    for (const std::vector<std::string>& tier : torrent.box.trackers) {
        link.trackers.insert(link.trackers.end(), tier.begin(), tier.end());
    }
    torrent.box.infoHash = link.infoHash;
    torrent.box.name = link.name;
    torrent.box.magnetUri = FormatMagnetLink(link);
}

Torrent ParseTorrentFile(std::string bytes, const Entry& entry) {
    Torrent torrent;
    Document document;
    try {
        document = DecodeBencodeView(bytes);
    } catch (const DecodeError& error) {
        FailFile(entry, error.what());
    }
    const Value& root = document.Root();
    const Value* info = root.Find("info");
    const Value* magnet = root.Find("magnet-info");
    if (info != nullptr && info->IsDict()) {
        ReadInfo(*info, entry, torrent);
        torrent.box.trackers = Trackers(root);
        // Moved last: the document was decoded as a view over bytes, so everything read through
        // root must be done before the string changes hands.
        torrent.box.metainfo = std::move(bytes);
    } else if (magnet != nullptr && magnet->IsDict()) {
        ReadMagnetInfo(root, *magnet, entry, torrent);
    } else {
        FailFile(entry, "neither a metainfo nor a magnet");
    }
    return torrent;
}

Torrent ParseMagnetFile(const std::string& text, const Entry& entry) {
    // Cuts trailing blanks and line ends, so that they do not become part of the last parameter. A
    // file of nothing but whitespace gives npos and so an empty link.
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    const std::string link = text.substr(0, end == std::string::npos ? 0 : end + 1);
    MagnetUri magnet;
    try {
        magnet = ParseMagnetUri(link);
    } catch (const Exception& error) {
        FailFile(entry, error.what());
    }
    Torrent torrent;
    torrent.box.infoHash = magnet.infoHash;
    torrent.box.name = magnet.name;
    // The link is kept as the file has it, apart from the trimmed end, and not put together again
    // from the parsed parts.
    torrent.box.magnetUri = link;
    for (const std::string& tracker : magnet.trackers) {
        // A link has no notion of tiers, so each tracker gets a tier of its own: a and b become
        // [[a], [b]].
        torrent.box.trackers.push_back({tracker});
    }
    return torrent;
}

// Looks at the entry itself without following a symbolic link, so a dangling link counts as
// existing.
bool Exists(const fs::path& path) {
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

TransmissionTorrentIterator::TransmissionTorrentIterator(fs::path configDir,
                                                         IFileStreamProvider& fileStreamProvider)
    : configDir(std::move(configDir)), fileStreamProvider(fileStreamProvider) {
    // The parameter configDir hides the member and has been moved from, so the body has to reach
    // the directory through this->configDir.
    const Json::Value settings = ReadJsonFile(this->configDir / "settings.json");
    if (!settings.isNull() && !settings.isObject()) {
        throw Exception("Bad Transmission settings file: \"" +
                        (this->configDir / "settings.json").string() + "\"");
    }
    // Without a settings file, settings is null and stands in for the looked-up value, so both
    // type tests below fail and the defaults apply: no download directory, and partial files
    // renamed.
    const Json::Value& dir = settings.isObject() ? settings["download-dir"] : settings;
    downloadDir = dir.isString() ? dir.asString() : "";
    const Json::Value& rename = settings.isObject() ? settings["rename-partial-files"] : settings;
    renamePartialFiles = rename.isBool() ? rename.asBool() : true;
    entries = TorrentEntries(ListFiles(this->configDir / "torrents"));
    // Has to run between the two: it needs the entries to number and sort, and orphan resumes are
    // appended afterwards so that they stay at the end.
    ApplyQueue();
    AddOrphanResumes(ListFiles(this->configDir / "resume"), entries);
}

// The JSON document of file, null when there is none; throws Exception when it is not JSON.
Json::Value TransmissionTorrentIterator::ReadJsonFile(const fs::path& file) const {
    Json::Value value;
    if (!Exists(file)) {
        return value;
    }
    Json::CharReaderBuilder builder;
    std::string ignored;
    std::istringstream text(ReadWholeFile(file, fileStreamProvider));
    if (!Json::parseFromStream(builder, text, &value, &ignored)) {
        throw Exception("Bad Transmission file, not JSON: \"" + file.string() + "\"");
    }
    return value;
}

// 4.x loads the files queue.json names first, in its order, then the rest by file name.
void TransmissionTorrentIterator::ApplyQueue() {
    const Json::Value queue = ReadJsonFile(configDir / "queue.json");
    // A missing queue.json reads as null and ends here too, leaving the order as it is and every
    // queue position unset.
    if (!queue.isArray()) {
        return;
    }
    std::int64_t position = 0;
    for (const Json::Value& name : queue) {
        for (Entry& entry : entries) {
            // Positions count matched names only: for ["gone.torrent", "a.torrent", "b.torrent"]
            // without a file for the first, a gets 0 and b gets 1. An entry named twice keeps its
            // first position.
            if (name.isString() && entry.fileName == name.asString() && !entry.queuePosition) {
                entry.queuePosition = position++;
            }
        }
    }
    // Entries without a position compare as the largest value and so go last; the sort must be
    // stable for them to keep the order they had among themselves.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& left, const Entry& right) {
        const std::int64_t last = std::numeric_limits<std::int64_t>::max();
        return left.queuePosition.value_or(last) < right.queuePosition.value_or(last);
    });
}

// Returns false once the entries are used up, and writes to box only when a torrent is yielded.
// When ReadTorrent throws, its entry is already taken, so a further call goes on with the next
// one.
bool TransmissionTorrentIterator::Next(Box& box) {
    for (;;) {
        const Entry* entry = TakeEntry();
        if (entry == nullptr) {
            return false;
        }
        Box record = ReadTorrent(*entry);
        // Claimed after reading, because a legacy file name gives at most part of the hash. When
        // two threads read the same torrent, the first to claim it yields it and the other moves
        // on.
        if (Claim(record.infoHash)) {
            box = std::move(record);
            return true;
        }
    }
}

// The pointer stays valid without the lock because entries is filled in the constructor and not
// changed while torrents are read.
const Entry* TransmissionTorrentIterator::TakeEntry() {
    std::lock_guard<std::mutex> lock(mutex);
    return position == entries.size() ? nullptr : &entries[position++];
}

bool TransmissionTorrentIterator::Claim(const std::string& infoHash) {
    std::lock_guard<std::mutex> lock(mutex);
    return yielded.insert(infoHash).second;
}

Box TransmissionTorrentIterator::ReadTorrent(const Entry& entry) const {
    // An orphan is listed only to be reported: reading it throws, so the caller learns of a resume
    // file that has no torrent.
    if (entry.kind == Entry::Kind::OrphanResume) {
        throw TorrentError(
            entry.hash.size() == 40 ? entry.hash : "", "",
            "resume/" + entry.fileName + " has no torrent file in torrents/: nothing to migrate");
    }
    const std::string bytes =
        ReadWholeFile(configDir / "torrents" / entry.fileName, fileStreamProvider);
    Torrent torrent = entry.kind == Entry::Kind::Magnet ? ParseMagnetFile(bytes, entry)
                                                        : ParseTorrentFile(bytes, entry);
    Box& box = torrent.box;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        // ReadResume starts from the metainfo paths and clears them when no resume file applies.
        // After it, an empty path means that the file is still found under torrent.paths[i].
        box.files[i].path = torrent.paths[i];
    }
    const std::string incompleteDir = ReadResume(entry, box);
    if (!incompleteDir.empty()) {
        UseCurrentDir(box, torrent.paths, incompleteDir);
    }
    // Still empty when neither the resume data nor the settings name a directory and there is no
    // "incomplete-dir" to take its place.
    if (box.savePath.empty()) {
        throw TorrentError(box.infoHash, box.name,
                           "no download directory: no \"destination\" in its resume file and no "
                           "\"download-dir\" in settings.json");
    }
    // Has to follow UseCurrentDir, as it looks for the files below the final box.savePath.
    MarkPartialFiles(box, torrent.paths);
    box.queuePosition = entry.queuePosition;
    // The move is spelled out because box is a reference into torrent; returning it plainly would
    // copy the whole Box, metainfo included.
    return std::move(box);
}

// Transmission's lookup: "<hash40>.resume", then the legacy "<stem>.resume" of the torrent file
// and "<name>.<hash16>.resume". A file that cannot be decoded counts as missing, as it does for
// the daemons (which then check the data again).
std::string TransmissionTorrentIterator::ReadResume(const Entry& entry, Box& box) const {
    const fs::path dir = configDir / "resume";
    // Uses the hash computed from the content, so the resume file is found even when the torrent
    // file's name gives no hash or a different one.
    std::vector<fs::path> candidates = {dir / (box.infoHash + ".resume")};
    if (entry.kind == Entry::Kind::Metainfo) {
        const std::string stem = fs::path(entry.fileName).stem().string();
        candidates.push_back(dir / (stem + ".resume"));
        candidates.push_back(dir / (box.name + "." + box.infoHash.substr(0, 16) + ".resume"));
    }
    box.blockSize = kTransmissionBlockSize;
    for (const fs::path& candidate : candidates) {
        if (!Exists(candidate)) {
            continue;
        }
        try {
            const Document resume = DecodeBencode(ReadWholeFile(candidate, fileStreamProvider));
            if (resume.Root().IsDict()) {
                ApplyResume(resume.Root(), downloadDir, box);
                const Value* incompleteDir = resume.Root().Find("incomplete-dir");
                // The result is the torrent's "incomplete-dir", or "" when it has none; the caller
                // switches directories only for a non-empty one.
                return incompleteDir != nullptr && incompleteDir->IsBytes()
                           ? std::string(incompleteDir->AsBytes())
                           : std::string();
            }
        } catch (const DecodeError&) {
        }
        // The first candidate that exists decides. When it does not decode to a dictionary, the
        // search ends here and the later names are not tried.
        break;
    }
    // Reached when no resume data applies: files keep their metainfo paths, the session's
    // directory is assumed, and completion is unknown if there are files at all. A magnet has
    // none, so its flag stays false.
    for (Box::FileInfo& file : box.files) {
        file.path.clear();
    }
    box.savePath = downloadDir;
    box.completionUnknown = !box.files.empty();
    return "";
}

// A torrent with an "incomplete-dir" of its own keeps its data there until it completes, and
// Transmission then moves it to its destination. Which of the two holds the data now, it decides
// by looking for the first file (under either name) in the destination first.
void TransmissionTorrentIterator::UseCurrentDir(Box& box, const std::vector<std::string>& paths,
                                                const std::string& incompleteDir) const {
    // A magnet has no file to look for, so it goes straight to the incomplete directory.
    if (!box.files.empty()) {
        // The name after a rename if the file has one, else the metainfo's, since that is the name
        // on disk.
        const std::string first = box.files[0].path.empty() ? paths[0] : box.files[0].path;
        const fs::path destination(box.savePath);
        if (Exists(destination / first) || Exists(destination / (first + ".part"))) {
            return;
        }
    }
    // The destination must be saved before savePath is overwritten. When the data was found there,
    // the early return leaves completedSavePath untouched.
    box.completedSavePath = box.savePath;
    box.savePath = incompleteDir;
}

// With "rename-partial-files" on, Transmission names an incomplete file "<path>.part" until it
// completes. The disk decides when it holds the data under the other name only (the setting
// may have changed since).
void TransmissionTorrentIterator::MarkPartialFiles(Box& box,
                                                   const std::vector<std::string>& paths) const {
    // Without known completion there is no telling which files are expected to be partial, so no
    // name is marked.
    if (box.completionUnknown) {
        return;
    }
    const std::vector<bool> complete = CompleteFiles(box);
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        Box::FileInfo& file = box.files[i];
        const std::string current = file.path.empty() ? paths[i] : file.path;
        const std::string partial = current + ".part";
        const bool expectPartial = renamePartialFiles && !complete[i];
        const fs::path save(box.savePath);
        const std::string& expected = expectPartial ? partial : current;
        const std::string& other = expectPartial ? current : partial;
        // The other name wins only if it exists and the expected one does not. With both on disk,
        // or neither, the expected name stands.
        const bool otherOnly = !Exists(save / expected) && Exists(save / other);
        // Picks ".part" if that is the name in use. With renaming on and "a.bin" incomplete,
        // "a.bin.part" is expected; if only "a.bin" exists, otherOnly holds, other is "a.bin", and
        // pathOnDisk stays unset. With "a.bin" complete but only "a.bin.part" on disk, the partial
        // name is recorded.
        if (otherOnly ? other == partial : expectPartial) {
            file.pathOnDisk = partial;
        }
    }
}
