#pragma once

#include <string>

#include "model/Box.h"

// How one Box becomes qBittorrent's "<id>.fastresume": libtorrent's resume data (see
// libtorrent/ResumeWriter.h) plus the keys qBittorrent adds. Pure functions, safe on distinct
// boxes from several threads.

struct FastResumeFile {
    std::string bytes;      // the whole file
    bool finished = false;  // see IsFinished; qBittorrent queues only unfinished torrents
};

// The ".fastresume" file of box, keys in bencoding's order; file priorities on qBittorrent's
// scale (QBittorrentFilePriority), a forced torrent as libtorrent's "paused" 0 and "auto_managed"
// 0, which qBittorrent shows as forced; the ratio limit in thousandths and the idle seeding limit
// in minutes (5.x's inactive seeding time limit, which 4.5 ignores), -2 of its unit for the
// global limit, -1 for none. The save path: qBt-savePath equals save_path (anything else makes
// qBittorrent move the data), except for an unfinished torrent that the source moves on
// completion: then qBt-savePath is box.completedSavePath and qBt-downloadPath the folder the data
// is in now. Throws TorrentError when libtorrent could not take box (see LibtorrentResumeWriter).
FastResumeFile BuildFastResume(const Box& box);
