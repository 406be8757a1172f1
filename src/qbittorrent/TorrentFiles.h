#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"

// How QBittorrentStateStore writes one torrent, apart so that it can be tested alone.

// Writes box into backupDir (a profile's BT_backup) as "<id>.torrent" (box.metainfo byte for
// byte) and then "<id>.fastresume" (see BuildFastResume), <id> being the info-hash in lower
// case, the fast-resume file becoming final only after the torrent file; each path goes into staged
// once opened (see BoxWriter in store/ParallelImport.h). A torrent without metadata gets no
// ".torrent", and one left there from before is staged for removal, last, so that qBittorrent sees
// only what was written. The fast-resume data is built before any file is opened. Returns whether
// the torrent has finished downloading. The payload is staged to be as qBittorrent would have
// left it (see StageInPlacePayload), final before the torrent's files, which name the files by
// their own names. Thread-safe on distinct boxes.
bool WriteQBittorrentTorrent(const boost::filesystem::path& backupDir, const Box& box,
                             IFileStreamProvider& fileStreamProvider,
                             std::vector<boost::filesystem::path>& staged);
