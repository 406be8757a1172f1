#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"

// How QBittorrentStateStore writes one torrent, apart so that it can be tested alone.

// The ".torrent" qBittorrent gets for box: box.metainfo byte for byte, unless its "info"
// dictionary is not canonical bencode (keys out of order) and only its canonical encoding has
// box.infoHash as SHA-1, as when the source re-encoded the file before hashing it (Deluge does):
// qBittorrent hashes the bytes as they are and refuses a torrent whose hash is not its id, so
// the whole metainfo is then re-encoded canonically. Throws what decoding the metainfo throws.
std::string QBittorrentMetainfo(const Box& box);

// Writes box into backupDir (a profile's BT_backup) as "<id>.torrent" (see QBittorrentMetainfo)
// and then "<id>.fastresume" (see BuildFastResume), <id> being the info-hash in lower
// case; each path goes into staged once opened (see BoxWriter in store/ParallelImport.h). A
// torrent without metadata gets no ".torrent", and one left there from before is staged for
// removal, last, so that qBittorrent sees only what was written. The fast-resume data is built
// before any file is opened. Returns whether the torrent has finished downloading. Thread-safe
// on distinct boxes.
bool WriteQBittorrentTorrent(const boost::filesystem::path& backupDir, const Box& box,
                             IFileStreamProvider& fileStreamProvider,
                             std::vector<boost::filesystem::path>& staged);
