#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "rtorrent/SessionRecord.h"

// How RTorrentStateStore writes one torrent, apart so that it can be tested alone.

// Writes box into sessionDir as "<HASH>.torrent", "<HASH>.torrent.rtorrent" and
// "<HASH>.torrent.libtorrent_resume" (HASH in upper case; see BuildSessionRecord), each path going
// into staged once opened (see BoxWriter in store/ParallelImport.h). The record is built before any
// file is opened, with each file's mtime read from the disk now (rtorrent hashes a file whose
// mtime differs from its resume entry by a second). The ".torrent" becomes final only after the
// ".torrent.rtorrent", and that only after the resume file, so that rtorrent never loads the
// torrent without its state. Returns the record. Thread-safe on distinct boxes.
SessionRecord WriteSessionTorrent(const boost::filesystem::path& sessionDir, const Box& box,
                                  IFileStreamProvider& fileStreamProvider,
                                  std::vector<boost::filesystem::path>& staged);
