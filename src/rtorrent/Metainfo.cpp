#include "rtorrent/Metainfo.h"

#include "codec/BencodeValue.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "model/MetainfoTrackers.h"
#include "model/Payload.h"
#include "rtorrent/SessionFormat.h"

namespace {

constexpr std::size_t kDigestLength = 20;

// A missing value and one of another kind both give an empty string, which the callers then reject
// by their own checks where they need text.
std::string TextOf(const Value* value) {
    return value != nullptr && value->IsBytes() ? std::string(value->AsBytes()) : std::string();
}

// A ".utf-8" entry of the wrong kind is passed over for the plain key. The result may still be
// null or not bytes, so callers must check it.
const Value* Preferred(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsBytes() ? utf8 : dict.Find(key);
}

// An empty ".utf-8" list is still preferred over the plain one, and JoinedPath then refuses it.
const Value* PreferredList(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsList() ? utf8 : dict.Find(key);
}

std::uint64_t Length(const Value* value) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned length.
    if (value == nullptr || !value->IsInt() || value->AsInt() < 0) {
        throw Exception("a file length is missing or negative");
    }
    return static_cast<std::uint64_t>(value->AsInt());
}

// A name rtorrent takes as one element of a path below the torrent's directory.
bool IsPathElement(std::string_view name) {
    // The explicit length 2 keeps the NUL in the set searched for; without it the literal would
    // end after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string JoinedPath(const Value* components) {
    if (components == nullptr || !components->IsList() || components->Size() == 0) {
        throw Exception("a file has no path");
    }
    std::string path;
    for (const Value& component : *components) {
        if (!component.IsBytes() || !IsPathElement(component.AsBytes())) {
            throw Exception("a file path holds an element that is not a file name");
        }
        // An empty path marks the first element, which works because IsPathElement refuses empty
        // ones: "a" and "b.txt" give "a/b.txt".
        path += (path.empty() ? "" : "/") + std::string(component.AsBytes());
    }
    return path;
}

void ReadFiles(const Value& info, Metainfo& metainfo) {
    const Value* files = info.Find("files");
    // Without "files" the torrent is a single file, whose length stands in the info dictionary
    // itself. files, paths and preferredPaths grow together in both cases, so one index serves all
    // three.
    if (files == nullptr) {
        metainfo.files.emplace_back();
        metainfo.files.back().length = Length(info.Find("length"));
        metainfo.paths.push_back(metainfo.name);
        metainfo.preferredPaths.push_back(metainfo.preferredName);
        return;
    }
    if (!files->IsList() || files->Size() == 0) {
        throw Exception("the metainfo's \"files\" is not a list of files");
    }
    metainfo.multiFile = true;
    for (const Value& file : *files) {
        if (!file.IsDict()) {
            throw Exception("a metainfo file entry is not a dictionary");
        }
        metainfo.files.emplace_back();
        metainfo.files.back().length = Length(file.Find("length"));
        const Value* path = file.Find("path");
        const Value* preferred = PreferredList(file, "path");
        metainfo.paths.push_back(JoinedPath(path));
        // Equal pointers mean that there was no usable "path.utf-8", so the path already joined is
        // copied. "path" itself must be valid even where the other is given.
        metainfo.preferredPaths.push_back(preferred == path ? metainfo.paths.back()
                                                            : JoinedPath(preferred));
    }
}

void ReadPieces(const Value& info, Metainfo& metainfo) {
    const Value* pieceLength = info.Find("piece length");
    if (pieceLength == nullptr || !pieceLength->IsInt() || pieceLength->AsInt() <= 0) {
        throw Exception("the metainfo has no positive \"piece length\"");
    }
    metainfo.pieceLength = static_cast<std::uint64_t>(pieceLength->AsInt());
    const Value* pieces = info.Find("pieces");
    const std::size_t digests =
        pieces != nullptr && pieces->IsBytes() ? pieces->AsBytes().size() : 0;
    const std::uint64_t total = PayloadBytes(metainfo.files);
    // Rounds up without adding to total, which could overflow: 600000 bytes in pieces of 262144
    // give 2 whole pieces and a remainder, so 3 pieces and 60 bytes of digests. A payload of 0
    // bytes has 0 pieces and needs no digests.
    metainfo.pieceCount =
        total / metainfo.pieceLength + (total % metainfo.pieceLength != 0 ? 1 : 0);
    // The remainder is tested as well, since 50 bytes would otherwise pass for 2 digests.
    if (digests % kDigestLength != 0 || digests / kDigestLength != metainfo.pieceCount) {
        throw Exception("the metainfo's \"pieces\" do not cover its files");
    }
}

}  // namespace

Metainfo ReadMetainfoFacts(const Value& root) {
    const Value* info = root.IsDict() ? root.Find("info") : nullptr;
    if (info == nullptr || !info->IsDict()) {
        throw Exception("no \"info\" dictionary");
    }
    Metainfo metainfo;
    metainfo.trackers = MetainfoTrackers(root);
    if (const Value* meta = info->Find(kMetaDownloadKey); meta != nullptr && meta->IsInt()) {
        const std::string pieces = TextOf(info->Find("pieces"));
        if (pieces.size() != kDigestLength) {
            throw Exception("a magnet's stand-in without its 20-byte info-hash");
        }
        metainfo.metaDownload = true;
        metainfo.infoHash = BytesToHex(pieces);
        return metainfo;
    }
    metainfo.canonicalInfo = IsCanonicalBencode(*info);
    metainfo.name = TextOf(info->Find("name"));
    metainfo.preferredName = TextOf(Preferred(*info, "name"));
    if (!IsPathElement(metainfo.name) || !IsPathElement(metainfo.preferredName)) {
        throw Exception("the metainfo has no \"name\" that is a file name");
    }
    ReadFiles(*info, metainfo);
    ReadPieces(*info, metainfo);
    return metainfo;
}

Metainfo ReadMetainfo(const Value& root) {
    Metainfo metainfo = ReadMetainfoFacts(root);
    if (!metainfo.metaDownload) {
        // Find cannot give null here, as ReadMetainfoFacts has thrown for a root without an info
        // dictionary.
        const Value& info = *root.Find("info");
        metainfo.infoHash = Sha1Hex(info.Raw());
        metainfo.pieces = TextOf(info.Find("pieces"));
    }
    return metainfo;
}
