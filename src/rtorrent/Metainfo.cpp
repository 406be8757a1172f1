#include "rtorrent/Metainfo.h"

#include "codec/BencodeWriter.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "model/MetainfoTrackers.h"
#include "model/Payload.h"
#include "rtorrent/SessionFormat.h"

namespace {

constexpr std::size_t kDigestLength = 20;

std::string TextOf(const Value* value) {
    return value != nullptr && value->IsBytes() ? std::string(value->AsBytes()) : std::string();
}

const Value* Preferred(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsBytes() ? utf8 : dict.Find(key);
}

const Value* PreferredList(const Value& dict, std::string_view key) {
    const Value* utf8 = dict.Find(std::string(key) + ".utf-8");
    return utf8 != nullptr && utf8->IsList() ? utf8 : dict.Find(key);
}

std::uint64_t Length(const Value* value) {
    if (value == nullptr || !value->IsInt() || value->AsInt() < 0) {
        throw Exception("a file length is missing or negative");
    }
    return static_cast<std::uint64_t>(value->AsInt());
}

// A name rtorrent takes as one element of a path below the torrent's directory.
bool IsPathElement(std::string_view name) {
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
        path += (path.empty() ? "" : "/") + std::string(component.AsBytes());
    }
    return path;
}

void ReadFiles(const Value& info, Metainfo& metainfo) {
    const Value* files = info.Find("files");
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
        metainfo.paths.push_back(JoinedPath(file.Find("path")));
        metainfo.preferredPaths.push_back(JoinedPath(PreferredList(file, "path")));
    }
}

void ReadPieces(const Value& info, Metainfo& metainfo) {
    const Value* pieceLength = info.Find("piece length");
    if (pieceLength == nullptr || !pieceLength->IsInt() || pieceLength->AsInt() <= 0) {
        throw Exception("the metainfo has no positive \"piece length\"");
    }
    metainfo.pieceLength = static_cast<std::uint64_t>(pieceLength->AsInt());
    metainfo.pieces = TextOf(info.Find("pieces"));
    const std::uint64_t total = PayloadBytes(metainfo.files);
    const std::uint64_t count =
        total / metainfo.pieceLength + (total % metainfo.pieceLength != 0 ? 1 : 0);
    if (metainfo.pieces.size() % kDigestLength != 0 ||
        metainfo.pieces.size() / kDigestLength != count) {
        throw Exception("the metainfo's \"pieces\" do not cover its files");
    }
}

// Appends value bencoded as bencoding requires.
void WriteCanonical(const Value& value, BencodeWriter& out) {
    switch (value.GetKind()) {
        case Value::Kind::Int:
            out.Int(value.AsInt());
            return;
        case Value::Kind::Bytes:
            out.Bytes(value.AsBytes());
            return;
        case Value::Kind::List:
            out.BeginList();
            for (const Value& element : value) {
                WriteCanonical(element, out);
            }
            out.End();
            return;
        case Value::Kind::Dict:
            out.BeginDict();
            for (const Member* member = value.MembersBegin(); member != value.MembersEnd();
                 ++member) {
                out.Key(member->key);
                WriteCanonical(member->value, out);
            }
            out.End();
            return;
        default:
            out.Raw(value.Raw());  // a big integer: as it is
    }
}

bool IsCanonical(const Value& info) {
    BencodeWriter out;
    WriteCanonical(info, out);
    return out.Finish() == info.Raw();
}

}  // namespace

Metainfo ReadMetainfo(const Value& root) {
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
    metainfo.infoHash = Sha1Hex(info->Raw());
    metainfo.canonicalInfo = IsCanonical(*info);
    metainfo.name = TextOf(info->Find("name"));
    metainfo.preferredName = TextOf(Preferred(*info, "name"));
    if (!IsPathElement(metainfo.name) || !IsPathElement(metainfo.preferredName)) {
        throw Exception("the metainfo has no \"name\" that is a file name");
    }
    ReadFiles(*info, metainfo);
    ReadPieces(*info, metainfo);
    return metainfo;
}
