#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/Value.h"
#include "deluge/DelugeTargetState.h"
#include "io/IFileStreamProvider.h"

// The two files a Deluge 2 directory keeps all its torrents in, "state/torrents.state" (a pickle
// of a TorrentManagerState) and "state/torrents.fastresume" (bencoded: id -> bencoded resume
// data), as a target finds them before an import and as it writes them after. What was there is
// kept as it is: every entry of the old state (Deluge reads only a few of its attributes and
// rewrites it at exit) and every resume value (opaque bytes), except those of a torrent the
// import writes again, which it replaces. Read once, then the merges may run from any thread;
// they only read.
class DelugeStateFiles {
public:
    struct Addition {
        DelugeTorrentState state;  // its queue is numbered by MergedState
        std::string resume;        // the bencoded resume data; empty: none (no metadata)
        std::optional<std::int64_t> sourceQueue;  // the source's queue position
        std::int64_t addedTime = 0;
    };

    // The files of stateDir through the provider. No torrents.state: a directory new to Deluge,
    // nothing to keep. No torrents.fastresume: its ".bak", which Deluge reads instead, when there
    // is one. Throws FileError naming the file, for the user:
    //  - "<file>: Deluge 1.3 cannot be a migration target (only Deluge 2 can)" for a pickle of
    //    protocol 0 or 1, which only Deluge 1.x (Python 2) writes;
    //  - "<file>: <reason>" when a file cannot be read or decoded, or is not what Deluge 2 writes
    //    (a state with a list of torrents, each an object; a fast-resume dictionary): merging
    //    into it would lose the torrents it holds;
    //  - "<dir>/torrents.state.bak is there without torrents.state: ..." when Deluge would load
    //    that backup, whose torrents a new state would hide.
    static DelugeStateFiles Read(const boost::filesystem::path& stateDir,
                                 IFileStreamProvider& fileStreamProvider);

    // The new torrents.state: the old TorrentManagerState with its other attributes, its entries
    // in their order but for those whose torrent_id is added again, then the added entries in
    // the source's queue order (those without a position after the others, by time added, then
    // by id). Deluge loads the entries by their queue values and queues its unfinished torrents
    // in that order: an added torrent the source queues gets the next value from one above the
    // highest old one (0 when none); a finished one, or one the source gives no place, -1, as
    // Deluge gives a torrent outside its queue (it loads those first, in the file's order).
    std::string MergedState(const std::vector<Addition>& added) const;

    // The new torrents.fastresume: the old values under ids not added, and each added resume
    // that is not empty. A torrent without metadata loses any old value: Deluge 2.0.3 drops a
    // magnet that has one.
    std::string MergedFastResume(const std::vector<Addition>& added) const;

private:
    std::optional<Document> state;       // the old TorrentManagerState's attributes
    std::optional<Document> fastResume;  // the old dictionary
};
