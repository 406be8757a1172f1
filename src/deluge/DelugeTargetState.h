#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/PickleWriter.h"
#include "model/Box.h"

// One entry of Deluge 2's "state/torrents.state": a deluge.core.torrentmanager TorrentState with
// the 26 attributes Deluge 2.0 and 2.2 give every entry, of the types they write. Deluge never
// calls the class's __init__ on load: it takes these attributes as they are, and the options it
// applies (paused, limits, trackers, priorities) come from here rather than from the resume data.
// A plain value.
struct DelugeTorrentState {
    struct Tracker {
        std::string url;
        std::int64_t tier = 0;  // Deluge refuses to load a tracker without one
    };

    std::string torrentId;  // libtorrent's id: see DelugeTorrentId.h
    std::string filename;   // "" (Deluge then names a copy of the .torrent after the torrent)
    std::string savePath;
    bool paused = false;             // Deluge adds the torrent paused or started by this alone
    double maxDownloadSpeed = -1.0;  // KiB/s (1024 bytes); -1 none of the torrent's own
    double maxUploadSpeed = -1.0;
    std::int64_t maxConnections = -1;  // -1 unlimited
    std::int64_t maxUploadSlots = -1;
    bool stopAtRatio = false;
    double stopRatio = 2.0;  // Deluge's default, applied only when stopAtRatio
    bool removeAtRatio = false;
    // One per file, on Deluge 2's scale, which is libtorrent's (0 skip, 1 low, 4 normal, 7 high:
    // Deluge shows 1-3 as Low and 5-7 as High); none for a magnet.
    std::vector<std::int64_t> filePriorities;
    // The trackers Deluge gives the torrent at load; nothing (None) keeps the metainfo's.
    std::optional<std::vector<Tracker>> trackers;
    std::int64_t queue = 0;
    bool autoManaged = true;  // false: outside Deluge's queue limits (a forced start)
    bool isFinished = false;  // every wanted piece is present
    bool prioritizeFirstLast = false;
    bool sequentialDownload = false;
    bool superSeeding = false;
    bool moveCompleted = false;
    std::string moveCompletedPath;
    std::optional<std::string> magnet;  // the link of a torrent without metadata
    std::string owner = "localclient";  // the account of Deluge's own local client
    bool shared = false;
    std::string storageMode = "sparse";
    std::string name;  // the name Deluge shows
};

// A speed limit in Deluge's KiB/s: the per-torrent limit in bytes/s divided by 1024 (60000 B/s
// gives 58.59375), or -1 when the torrent has none of its own or a limit of 0 (which Deluge and
// libtorrent would take as unlimited anyway).
double DelugeSpeedLimit(const Box::Limit& limit);

// The entry of box under torrentId: every option Box carries, Deluge's defaults for the rest.
// finished says whether every wanted piece is present (from the resume data's pieces). Queue is
// left 0, for the merge to number. A torrent without metadata gets its link in magnet and no
// priorities. Empty trackers with metadata mean the metainfo's (None); without, none ([]).
// Pure function.
DelugeTorrentState MakeTorrentState(const Box& box, const std::string& torrentId, bool finished);

// Whether Deluge can load state: every text is UTF-8 (Deluge 2 runs on Python 3, whose str is
// Unicode; no surrogates, which Python would read as escapes of other bytes), and a magnet link
// holds "xt=urn:btih:" as such (Deluge drops one whose ':' are percent-encoded without a word).
// Throws TorrentError for the torrent of box naming the first fault, e.g. "save path is not UTF-8:
// \"...\"".
void CheckTorrentState(const DelugeTorrentState& state, const Box& box);

// Writes state as a TorrentState object, attributes in Deluge's own order.
void WriteTorrentState(PickleWriter& out, const DelugeTorrentState& state);
