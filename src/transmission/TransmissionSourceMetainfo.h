#pragma once

#include <string>
#include <vector>

#include "model/Box.h"
#include "transmission/TransmissionSourceEntries.h"

// One file of a Transmission directory's "torrents/" read: a metainfo, a 3.00 magnet's
// "magnet-info" dictionary, or (4.x) a "<hash40>.magnet" link.
struct TransmissionTorrentFile {
    // The file's facts: infoHash, name ("name.utf-8" where the metainfo has it), trackers, and
    // for a metainfo metainfo (the bytes as read), pieceLength and files with their lengths; for
    // a magnet magnetUri.
    Box box;
    std::vector<std::string> paths;  // each file's path as the metainfo gives it, name first
};

// Reads bytes, the content of torrents/<entry.fileName>, as entry.kind says (Metainfo or
// Magnet). Throws TorrentError "torrents/<file name>: <reason>", its id the hash the file name
// gives when that is a whole one, for a file that is neither, or whose metainfo lacks a name, a
// file length or a path. A pure function.
TransmissionTorrentFile ReadTorrentFile(MetainfoBytes bytes, const TransmissionEntry& entry);
