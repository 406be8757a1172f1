/*
 * Reads the info dictionary into a TorrentInfo, with single-file and multi-file torrents both
 * ending up as a list of files. Paths are built from "name", while the display name prefers
 * "name.utf-8", so the two can differ.
 */
#include "libtorrent/TorrentInfo.h"

#include <limits>

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::uint64_t Length(const Field& length) {
    // The upper bound makes the cast lossless and keeps the length within bencoding's signed
    // reader.
    return static_cast<std::uint64_t>(length.Int(0, kInt64Max, "a length"));
}

std::vector<TorrentInfo::File> Files(const Field& info) {
    const std::string name(info["name"].Bytes());
    const Field files = info["files"];
    if (files.IsAbsent()) {
        return {{Length(info["length"]), name}};
    }
    std::vector<TorrentInfo::File> result(files.List().Size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        const Field file = files[i];
        // Called for its type check alone; the result is not needed.
        file.Dict();
        result[i].length = Length(file["length"]);
        result[i].path = name;
        const Field components = file["path"];
        for (std::size_t j = 0; j < components.List().Size(); ++j) {
            // Name "a" with components "b" and "c" gives "a/b/c".
            result[i].path += "/" + std::string(components[j].Bytes());
        }
    }
    return result;
}

}  // namespace

std::string MetainfoName(const Field& info) {
    const Field utf8 = info["name.utf-8"];
    // A "name.utf-8" of another type is passed over, not an error.
    return std::string(utf8.Get() != nullptr && utf8.Get()->IsBytes() ? utf8.Bytes()
                                                                      : info["name"].Bytes());
}

TorrentInfo ReadTorrentInfo(const Field& info) {
    info.Dict();
    TorrentInfo result;
    result.name = MetainfoName(info);
    result.files = Files(info);
    result.pieceLength = static_cast<std::uint64_t>(
        info["piece length"].OptionalInt(0, kInt64Max, "a piece length").value_or(0));
    return result;
}
