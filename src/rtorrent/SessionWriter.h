#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "rtorrent/SessionRecord.h"

// How RTorrentStateStore writes one torrent, apart so that it can be tested alone.

// Writes box into sessionDir as "<HASH>.torrent", "<HASH>.torrent.rtorrent" and
// "<HASH>.torrent.libtorrent_resume" (HASH in upper case; see BuildSessionRecord), each path going
// into staged once opened (see ITorrentTarget::Write). First the payload is readied as rtorrent
// reads it (see StageInPlacePayload: an incomplete file under Transmission's ".part" name renamed
// to its own, a missing wanted 0-byte file made), and each file's mtime read from the disk now,
// under the name it has now (rtorrent hashes a file whose mtime differs from its resume entry by
// a second; a rename keeps it). The resume file becomes final only after the payload steps, the
// ".torrent.rtorrent" after it and the ".torrent" last, so that rtorrent never loads the torrent
// without its state. Returns the record. Thread-safe on distinct boxes.
SessionRecord WriteSessionTorrent(const boost::filesystem::path& sessionDir, const Box& box,
                                  IFileStreamProvider& fileStreamProvider,
                                  std::vector<boost::filesystem::path>& staged);
