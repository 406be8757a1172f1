#include "rtorrent/Metainfo.h"

#include <algorithm>
#include <charconv>
#include <iterator>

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
        const Value* path = file.Find("path");
        const Value* preferred = PreferredList(file, "path");
        metainfo.paths.push_back(JoinedPath(path));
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
    metainfo.pieceCount =
        total / metainfo.pieceLength + (total % metainfo.pieceLength != 0 ? 1 : 0);
    if (digests % kDigestLength != 0 || digests / kDigestLength != metainfo.pieceCount) {
        throw Exception("the metainfo's \"pieces\" do not cover its files");
    }
}

// The digits of value in base 10.
std::size_t DecimalDigits(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

// Whether value's bytes are bencoded as bencoding requires, as writing it again would give them:
// integers and string lengths without leading zeros nor "-0", dictionary keys in ascending order
// and each once (the decoder keeps one of equal keys and sorts the members, so a dictionary is
// canonical when its members come in the order of its bytes and those bytes hold nothing else).
bool IsCanonical(const Value& value) {
    const std::string_view raw = value.Raw();
    switch (value.GetKind()) {
        case Value::Kind::Int: {
            char text[24];
            const auto written = std::to_chars(std::begin(text), std::end(text), value.AsInt());
            return raw.substr(1, raw.size() - 2) ==
                   std::string_view(text, static_cast<std::size_t>(written.ptr - text));
        }
        case Value::Kind::Bytes: {
            const std::size_t length = value.AsBytes().size();
            return raw.size() == DecimalDigits(length) + 1 + length;
        }
        case Value::Kind::List:
            return std::all_of(value.begin(), value.end(),
                               [](const Value& element) { return IsCanonical(element); });
        case Value::Kind::Dict: {
            std::size_t canonicalSize = 2;
            const char* previous = nullptr;
            for (const Member* member = value.MembersBegin(); member != value.MembersEnd();
                 ++member) {
                if (member->value.RawBegin() <= previous || !IsCanonical(member->value)) {
                    return false;
                }
                previous = member->value.RawBegin();
                canonicalSize += DecimalDigits(member->key.size()) + 1 + member->key.size() +
                                 member->value.Raw().size();
            }
            return canonicalSize == raw.size();
        }
        default:
            return true;  // a big integer: written again as it is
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

Metainfo ReadMetainfo(const Value& root) {
    Metainfo metainfo = ReadMetainfoFacts(root);
    if (!metainfo.metaDownload) {
        const Value& info = *root.Find("info");
        metainfo.infoHash = Sha1Hex(info.Raw());
        metainfo.pieces = TextOf(info.Find("pieces"));
    }
    return metainfo;
}
