/*
 * Decodes the metainfo and builds one relative path per file from the torrent's name and the
 * entry's path components. Pad files keep a slot in the result, so its indexes match the
 * metainfo's file list.
 */
#include "pipeline/PayloadPaths.h"

#include "codec/BencodeDecoder.h"
#include "common/Exception.h"

namespace {

// A ".utf-8" value that is not a byte string is passed over for the plain key; the result is null
// when that is missing too.
const Value* Preferred(const Value& dict, const std::string& key) {
    const Value* utf8 = dict.Find(key + ".utf-8");
    return utf8 != nullptr && utf8->IsBytes() ? utf8 : dict.Find(key);
}

bool IsPad(const Value& file) {
    const Value* attributes = file.Find("attr");
    return attributes != nullptr && attributes->IsBytes() &&
           attributes->AsBytes().find('p') != std::string_view::npos;
}

// With top "Album" and the components "CD1" and "a.flac" the result is "Album/CD1/a.flac".
std::string JoinedPath(const std::string& top, const Value* components) {
    if (components == nullptr || !components->IsList()) {
        throw Exception("a file of the metainfo has no path");
    }
    std::string path = top;
    for (const Value& component : *components) {
        if (!component.IsBytes()) {
            throw Exception("a file path of the metainfo holds a value that is not text");
        }
        path += "/";
        path += component.AsBytes();
    }
    return path;
}

}  // namespace

std::vector<std::string> PayloadPaths(std::string_view metainfo) {
    const Document document = DecodeBencodeView(metainfo);
    const Value* info = document.Root().Find("info");
    const Value* name = info != nullptr ? Preferred(*info, "name") : nullptr;
    // A missing info leaves name null as well, so past this test info can be used without another.
    if (name == nullptr || !name->IsBytes() || name->AsBytes().empty()) {
        throw Exception("the metainfo has no name");
    }
    const std::string top(name->AsBytes());
    const Value* files = info->Find("files");
    if (files == nullptr) {
        return {top};
    }
    if (!files->IsList()) {
        throw Exception("the metainfo's \"files\" is not a list");
    }
    std::vector<std::string> paths;
    paths.reserve(files->Size());
    for (const Value& file : *files) {
        // The pad test comes first, so a pad file without a path does not throw.
        paths.push_back(IsPad(file) ? std::string() : JoinedPath(top, Preferred(file, "path")));
    }
    return paths;
}
