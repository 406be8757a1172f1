#pragma once

#include <cstdint>
#include <string>

#include "model/Box.h"

// How one Box becomes qBittorrent's "<id>.fastresume": libtorrent's resume data plus the keys
// qBittorrent adds. Pure functions, safe on distinct boxes from several threads.

// One byte per piece of the payload (box.files' lengths in pieces of box.pieceLength), 1 for a
// piece all of whose blocks are done, else 0. Empty when box.completionUnknown, so that
// qBittorrent checks the data, and for a torrent without metadata.
std::string PieceFlags(const Box& box);

// Whether every piece that holds bytes of a wanted file is present in pieces (as PieceFlags
// gives them): the torrent has finished downloading. False when pieces is empty.
bool IsFinished(const Box& box, const std::string& pieces);

// qBittorrent's priority of a file: 0 (do not download), 1 (normal), 6 (high) or 7 (maximum).
// The Box scale is read as Deluge's 1 to 7 (4 normal) and qBittorrent, having nothing below
// normal, takes 1 to 4 as normal, 5 and 6 as high and 7 as maximum.
std::int32_t QBittorrentFilePriority(const Box::FileInfo& file);

struct FastResumeFile {
    std::string bytes;      // the whole file
    bool finished = false;  // see IsFinished; qBittorrent queues only unfinished torrents
};

// The ".fastresume" file of box, keys in bencoding's order. A torrent without metadata gets no
// file lists and no pieces. The save path: qBt-savePath equals save_path (anything else makes
// qBittorrent move the data), except for an unfinished torrent that the source moves on
// completion: then qBt-savePath is box.completedSavePath and qBt-downloadPath the folder the
// data is in now. Throws TorrentError when the info-hash is not 40 hexadecimal digits, the save
// path is not absolute, the metainfo gives no piece length, the payload has 2^24 pieces or more,
// or a renamed file would leave the save path. PieceFlags must not be called on such a box.
FastResumeFile BuildFastResume(const Box& box);
