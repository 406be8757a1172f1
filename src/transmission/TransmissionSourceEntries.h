#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which files of a Transmission 3.00 or 4.x configuration directory hold a torrent, and in what
// order the daemons load them, from the names in its "torrents/" and "resume/" directories.

// One file to read a torrent from.
struct TransmissionEntry {
    enum class Kind { Metainfo, Magnet, OrphanResume };
    Kind kind = Kind::Metainfo;
    std::string fileName;  // in torrents/, or in resume/ for an orphan
    std::string hash;      // the info-hash (40) or its start (16) the file name gives, or ""
    std::optional<std::int64_t> queuePosition;  // the file's place in 4.x's queue.json
};

// The entries for the file names of torrents/ and resume/ (each in any order), as the daemons
// take them: every "*.torrent" and every "<hash40>.magnet" (4.x) for which no ".torrent" exists;
// a legacy "<name>.<hash16>.torrent" only when its "<hash40>.torrent" does not exist. Then, once
// every torrent file's name gives its hash (Transmission finds a resume file by the hash of the
// metainfo it loads), each "<hash40>.resume" or "<name>.<hash16>.resume" of no torrent file, as
// an OrphanResume. The files that queue (4.x's "queue.json", the names in its order) lists come
// first, in its order, with queuePosition set; the others follow in file-name order, orphans
// last. A pure function.
std::vector<TransmissionEntry> TransmissionEntries(std::vector<std::string> torrentFiles,
                                                   std::vector<std::string> resumeFiles,
                                                   const std::vector<std::string>& queue);
