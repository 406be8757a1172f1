#pragma once

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"

// An rTorrent session directory opened for writing: each torrent's three files staged through
// the provider (see WriteSessionTorrent), nothing shared between torrents. Counts, per kind, the
// torrents that lose something rTorrent cannot hold: a speed or ratio limit of their own, labels
// beyond the first, files it will not find where they are (renamed inside the torrent, or kept
// under Transmission's ".part" names), which it downloads again; no tracker at all. Write is thread-safe on distinct
// boxes; the provider must outlive the target.
class RTorrentTarget {
public:
    RTorrentTarget(boost::filesystem::path sessionDir, IFileStreamProvider& fileStreamProvider);

    // Throws TorrentError for a torrent rtorrent cannot hold (see BuildSessionRecord), and the
    // provider's failures; what was staged is then in staged.
    void Write(const Box& box, std::vector<boost::filesystem::path>& staged);

    // One line per kind of loss that some torrent written had: "<what rTorrent cannot hold>:
    // <count> torrent(s)".
    std::vector<std::string> Notes() const;

private:
    enum Kind { kSpeedLimit, kRatioLimit, kMoreLabels, kFilesElsewhere, kWithoutTrackers, kKinds };

    boost::filesystem::path sessionDir;
    IFileStreamProvider& fileStreamProvider;
    std::atomic<std::uint64_t> counts[kKinds] = {};
};
