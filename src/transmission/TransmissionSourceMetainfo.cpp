/*
 * Turns the bytes of one torrents/ file into a Box plus the file paths its metainfo lists.
 * ReadTorrentFile picks the parser by entry.kind: a magnet link is parsed as text, anything else
 * is decoded as bencode and then read by whether it holds an "info" or a "magnet-info" dictionary.
 * Content these parsers reject ends in FailFile, which turns the reason into a TorrentError naming
 * the file.
 */
#include "transmission/TransmissionSourceMetainfo.h"

#include <string_view>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "model/MagnetLink.h"
#include "model/MagnetUri.h"
#include "model/MetainfoTrackers.h"

namespace {

using Entry = TransmissionEntry;

// A missing value and one that is not a byte string both read as "", so callers need only test for
// empty.
std::string TextOf(const Value* value) {
    return value != nullptr && value->IsBytes() ? std::string(value->AsBytes()) : std::string();
}

// "name.utf-8" where the metainfo has it, as Transmission prefers it.
const Value* Preferred(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsBytes() ? utf8 : dict.Find(key);
}

// A 16-digit hash from a legacy name is only a prefix, so the id is then left empty and the
// message alone identifies the file. Being noreturn, it lets callers use a checked pointer
// straight after the check.
[[noreturn]] void FailFile(const Entry& entry, const std::string& reason) {
    throw TorrentError(entry.hash.size() == 40 ? entry.hash : "", "",
                       "torrents/" + entry.fileName + ": " + reason);
}

// Zero is accepted, as empty files are legal; the sign check must come before the cast, which
// would turn -1 into a huge length.
std::uint64_t Length(const Value* value, const Entry& entry) {
    if (value == nullptr || !value->IsInt() || value->AsInt() < 0) {
        FailFile(entry, "a file length is missing or negative");
    }
    return static_cast<std::uint64_t>(value->AsInt());
}

// With top "Show" and components "S1", "a.mkv" the result is "Show/S1/a.mkv".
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

void ReadInfo(const Value& info, const Entry& entry, TransmissionTorrentFile& torrent) {
    Box& box = torrent.box;
    // Hashes the dictionary's encoded bytes as they stand in the file, since encoding it again
    // could change the hash.
    box.infoHash = Sha1Hex(info.Raw());
    box.name = TextOf(Preferred(info, "name"));
    if (box.name.empty()) {
        FailFile(entry, "the metainfo has no \"name\"");
    }
    const Value* pieceLength = info.Find("piece length");
    // Unlike a bad file length, a missing, non-integer or non-positive piece length does not
    // reject the file; it is recorded as 0.
    box.pieceLength = pieceLength != nullptr && pieceLength->IsInt() && pieceLength->AsInt() > 0
                          ? static_cast<std::uint64_t>(pieceLength->AsInt())
                          : 0;
    const Value* files = info.Find("files");
    if (files == nullptr) {
        // A single-file torrent: the name is the file itself, not a folder. Here and in the loop
        // below, paths and box.files grow together, so index i means the same file in both.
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
void ReadMagnetInfo(const Value& root, const Value& magnet, const Entry& entry,
                    TransmissionTorrentFile& torrent) {
    const Value* hash = magnet.Find("info_hash");
    if (hash == nullptr || !hash->IsBytes() || hash->AsBytes().size() != 20) {
        FailFile(entry, "\"magnet-info\" has no 20-byte \"info_hash\"");
    }
    MagnetUri link{BytesToHex(hash->AsBytes()), TextOf(magnet.Find("display-name")), {}};
    torrent.box.trackers = MetainfoTrackers(root);
    for (const std::vector<std::string>& tier : torrent.box.trackers) {
        link.trackers.insert(link.trackers.end(), tier.begin(), tier.end());
    }
    torrent.box.infoHash = link.infoHash;
    torrent.box.name = link.name;
    // The link takes the trackers as one flat list, tiers {a, b}, {c} becoming a, b, c, while
    // box.trackers keeps the tiers.
    torrent.box.magnetUri = FormatMagnetLink(link);
}

TransmissionTorrentFile ParseTorrentFile(MetainfoBytes bytes, const Entry& entry) {
    TransmissionTorrentFile torrent;
    // Declared outside the try because root, info and magnet refer into it afterwards.
    Document document;
    try {
        document = DecodeBencodeView(bytes);
    } catch (const DecodeError& error) {
        FailFile(entry, error.what());
    }
    const Value& root = document.Root();
    const Value* info = root.Find("info");
    const Value* magnet = root.Find("magnet-info");
    // "info" wins when both dictionaries are present.
    if (info != nullptr && info->IsDict()) {
        ReadInfo(*info, entry, torrent);
        torrent.box.trackers = MetainfoTrackers(root);
        // Moved only after info and root have been read, since they were decoded from these bytes.
        torrent.box.metainfo = std::move(bytes);
        torrent.box.metainfo.Release();  // hashed and parsed: a writer copies the file
    } else if (magnet != nullptr && magnet->IsDict()) {
        ReadMagnetInfo(root, *magnet, entry, torrent);
    } else {
        FailFile(entry, "neither a metainfo nor a magnet");
    }
    return torrent;
}

TransmissionTorrentFile ParseMagnetFile(const std::string& text, const Entry& entry) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    // Drops trailing blanks and line ends only; a file of nothing else gives an empty link.
    const std::string link = text.substr(0, end == std::string::npos ? 0 : end + 1);
    MagnetUri magnet;
    try {
        magnet = ParseMagnetUri(link);
    } catch (const Exception& error) {
        FailFile(entry, error.what());
    }
    TransmissionTorrentFile torrent;
    torrent.box.infoHash = magnet.infoHash;
    torrent.box.name = magnet.name;
    torrent.box.magnetUri = link;
    for (const std::string& tracker : magnet.trackers) {
        // Each tracker becomes a tier of its own: a, b gives {a}, {b}.
        torrent.box.trackers.push_back({tracker});
    }
    return torrent;
}

}  // namespace

TransmissionTorrentFile ReadTorrentFile(MetainfoBytes bytes, const TransmissionEntry& entry) {
    return entry.kind == Entry::Kind::Magnet ? ParseMagnetFile(std::string(bytes.View()), entry)
                                             : ParseTorrentFile(std::move(bytes), entry);
}
