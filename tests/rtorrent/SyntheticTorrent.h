#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/BencodeWriter.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "model/Box.h"
#include "model/MetainfoTrackers.h"

// A metainfo for the tests, with its payload's bytes. A single file when files holds one entry
// with an empty path, else a folder "name" with the files (paths below it, '/' between
// elements). The payload is each file's bytes, file index and offset making every byte differ.
struct SyntheticTorrent {
    std::string name = "synthetic";
    std::string utf8Name;  // "name.utf-8", which rtorrent ignores; none when empty
    std::uint64_t pieceLength = 16384;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // path below the folder, length
    std::vector<std::vector<std::string>> trackers;

    std::string FileBytes(std::size_t index) const {
        std::string bytes(static_cast<std::size_t>(files[index].second), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7 + index * 13 + i / 251) & 0xFF);
        }
        return bytes;
    }

    std::string Payload() const {
        std::string payload;
        for (std::size_t i = 0; i < files.size(); ++i) {
            payload += FileBytes(i);
        }
        return payload;
    }

    std::string Metainfo() const {
        const std::string payload = Payload();
        std::string pieces;
        for (std::size_t at = 0; at < payload.size(); at += pieceLength) {
            pieces += *HexToBytes(Sha1Hex(std::string_view(payload).substr(at, pieceLength)));
        }
        BencodeWriter out;
        out.BeginDict();
        if (!trackers.empty()) {
            out.Key("announce").Bytes(trackers[0][0]);
            WriteTrackerTiers(trackers, out.Key("announce-list"));
        }
        out.Key("info").BeginDict();
        const bool single = files.size() == 1 && files[0].first.empty();
        if (!single) {
            out.Key("files").BeginList();
            for (const auto& [path, length] : files) {
                out.BeginDict().Key("length").Int(static_cast<std::int64_t>(length));
                out.Key("path").BeginList();
                for (std::size_t start = 0; start <= path.size();) {
                    const std::size_t slash = std::min(path.find('/', start), path.size());
                    out.Bytes(path.substr(start, slash - start));
                    start = slash + 1;
                }
                out.End().End();
            }
            out.End();
        } else {
            out.Key("length").Int(static_cast<std::int64_t>(files[0].second));
        }
        out.Key("name").Bytes(name);
        if (!utf8Name.empty()) {
            out.Key("name.utf-8").Bytes(utf8Name);
        }
        out.Key("piece length").Int(static_cast<std::int64_t>(pieceLength));
        out.Key("pieces").Bytes(pieces);
        return out.End().End().Finish();
    }

    // The Box a source would yield: every piece present, data in savePath.
    Box MakeBox(const std::string& savePath) const {
        Box box;
        box.metainfo = Metainfo();
        const std::size_t info = std::string_view(box.metainfo).find("4:infod") + 6;
        box.infoHash =
            Sha1Hex(std::string_view(box.metainfo).substr(info, box.metainfo.size() - 1 - info));
        box.name = utf8Name.empty() ? name : utf8Name;
        box.savePath = savePath;
        box.pieceLength = pieceLength;
        box.blockSize = 16384;
        std::uint64_t total = 0;
        for (const auto& file : files) {
            box.files.emplace_back();
            box.files.back().length = file.second;
            total += file.second;
        }
        box.blocks.Append({true, 0}, (total + 16383) / 16384);
        box.trackers = trackers;
        return box;
    }
};
