#pragma once

#include "model/Box.h"

// What qBittorrent's pieces mean beside the files, for QBittorrentSource. Pure functions.

// Marks not done every block of a piece that holds bytes of a skipped file (doNotDownload, length
// above 0): libtorrent keeps such a file's share of a piece in "<save path>/.<id>.parts", which
// only libtorrent reads, so that a target reading the piece from the files would not find it.
// Leaves box alone when it has no blocks or its pieces are not whole blocks.
void DropPiecesOfSkippedFiles(Box& box);

// Whether every byte of every wanted file lies in a done block: the torrent has finished, and
// qBittorrent keeps it out of its download queue. False for a torrent without metadata (no
// files) or whose completion is unknown.
bool HasEveryWantedByte(const Box& box);
