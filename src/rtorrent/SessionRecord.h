#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Box.h"
#include "rtorrent/Metainfo.h"

// How one Box becomes the three session files of rtorrent 0.9.8 (see SessionFormat.h), made so
// that rtorrent loads the torrent where its data is and hashes none of the pieces the box has.
// Pure functions, safe on distinct boxes from several threads.

struct SessionRecord {
    // "<HASH>.torrent": the metainfo's bytes (with the box's trackers when it has none), or a
    // magnet's stand-in.
    MetainfoBytes torrent;
    std::string state;      // "<HASH>.torrent.rtorrent"
    std::string resume;     // "<HASH>.torrent.libtorrent_resume"
    std::string directory;  // "directory" of state: where rtorrent looks for the data
    // The files whose data rtorrent will not find where the box has it: a file renamed inside
    // the torrent (rtorrent keeps no per-file names, nor takes "name.utf-8"), or still under
    // another name (Transmission's ".part" where the payload steps could not rename it).
    // rtorrent hashes their chunks and downloads them again.
    std::uint64_t filesElsewhere = 0;
    // No tracker in the metainfo nor the box: rtorrent loads such a torrent only with DHT on.
    bool withoutTrackers = false;
};

// A box checked against its metainfo, which is read once (ReadMetainfoFacts: no digests) for the
// functions below. Throws TorrentError when the info-hash is not 40 hexadecimal digits, the save
// path is not absolute, the metainfo cannot be read (see ReadMetainfo), is not the box's or its
// info dictionary is not bencoded in order (rtorrent refuses it), or a file's path or pathOnDisk
// would leave the save path.
struct SessionLayout {
    Metainfo metainfo;      // empty for a magnet
    std::string directory;  // "directory" of state: where rtorrent looks for the data
};
SessionLayout ReadSessionLayout(const Box& box);

// box's files, each with its path given: where the other clients keep its data when the box gives
// no path of its own (the metainfo's "name.utf-8" and "path.utf-8" where present), so that the
// payload steps of StageInPlacePayload see every file.
std::vector<Box::FileInfo> FilesWithPaths(const Box& box, const SessionLayout& layout);

// Where rtorrent reads each file of the box: the folder it is given ("directory": savePath for a
// single file, else savePath/<the torrent's folder>: the first element of the first file's
// path, or the metainfo's name when it has none) and the metainfo's plain "path" below it (or the
// plain "name" of a single file). Empty for a magnet. The second reads the layout of box first, and
// throws as it.
std::vector<std::string> SessionFilePaths(const SessionLayout& layout);
std::vector<std::string> SessionFilePaths(const Box& box);

// The record of box whose files are on disk as files says (box.files but for pathOnDisk, which
// the payload steps may have cleared). mtimes holds, per file, the mtime in seconds of the file
// at its SessionFilePaths path, or kMtimeNotCreated when there is none; rtorrent trusts the
// pieces of a file whose mtime is that of its resume entry. "bitfield" holds the pieces all of
// whose blocks box has, and is left out when box.completionUnknown, so that rtorrent hashes the
// torrent; no "uncertain_pieces" are written. A magnet gets rtorrent's stand-in with a
// "d.directory.set" command for the save path. Throws TorrentError when files or mtimes do not
// hold one entry per file. The second takes box.files and the layout of box, and throws as
// ReadSessionLayout too.
SessionRecord BuildSessionRecord(const Box& box, const SessionLayout& layout,
                                 const std::vector<Box::FileInfo>& files,
                                 const std::vector<std::int64_t>& mtimes);
SessionRecord BuildSessionRecord(const Box& box, const std::vector<std::int64_t>& mtimes);
