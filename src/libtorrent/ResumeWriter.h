#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/BencodeWriter.h"
#include "model/Box.h"

// Writes one Box as libtorrent's resume data, the reverse of ReadLibtorrentResume: what a client
// hands libtorrent as a torrent's resume data (qBittorrent's "<id>.fastresume", the values of
// Deluge's "torrents.fastresume"), with members of the client's own merged in. In two steps, so
// that the client's members can depend on the pieces:
//     LibtorrentResumeWriter resume(box);             // checks box, works out its pieces
//     resume.Add("qBt-seedStatus").Int(resume.IsFinished() ? 1 : 0);
//     std::string bytes = resume.Encode(LibtorrentFilePriority);
// Refers to box, which must outlive it. Not thread-safe: one writer per torrent.
//
// The keys Encode writes, in bencoding's order: "active_time", "finished_time" (active less
// downloading time, or else the seeding time) and "seeding_time" when known; "added_time",
// "completed_time", "total_downloaded", "total_uploaded"; "paused" and "auto_managed" (1 and 0
// when paused, 0 and 0 when forced, else 0 and 1); "download_rate_limit", "upload_rate_limit"
// (bytes per second, kUnlimitedRate without an Enabled limit above 0); "file-format",
// "file-version", "info-hash", "info-hash2" for a v2 info-hash; "file_priority" and
// "mapped_files" (up to the last file whose data is not at its metainfo path: pathOnDisk, else
// path) with metadata, "name" without; "max_connections" when above 0; "pieces" (PieceFlags);
// "save_path"; "sequential_download" when known; "trackers" when the Box has a list. Blocks of
// pieces that are not whole go nowhere: no "unfinished", the client downloads them again.
class LibtorrentResumeWriter {
public:
    // The client's "file_priority" value of a file: LibtorrentFilePriority for libtorrent's own
    // numbers, or the client's selection of them (qBittorrent's 0, 1, 6 and 7).
    using FilePriorityScale = std::int32_t (*)(const Box::FileInfo& file);

    // Throws TorrentError when libtorrent could not take box as it is: the info-hash (or the v2
    // one) is not hexadecimal digits of the right number, the save path is not absolute, the
    // metainfo gives no piece length, the payload has kMaxPieces pieces or more, or a file's
    // mapped path would leave the save path (see model/RenamedPath.h).
    explicit LibtorrentResumeWriter(const Box& box);

    // The "pieces" written: see PieceFlags.
    const std::string& Pieces() const { return pieces; }
    // Every piece that holds bytes of a wanted file is present: see IsFinished.
    bool IsFinished() const { return finished; }

    // Starts a member of the client's own, each key once, in any order: write exactly one value
    // into the writer returned, which stays valid until the next Add or Encode.
    BencodeWriter& Add(std::string key);

    // The resume data, once. Throws std::logic_error when a member of the client's is not one
    // whole value, or its key is given twice or is one that Encode writes for this box.
    std::string Encode(FilePriorityScale filePriority);

private:
    const Box& box;
    std::string pieces;
    bool finished = false;
    std::vector<std::pair<std::string, BencodeWriter>> members;
};
