#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/ITorrentTarget.h"
#include "store/Reporter.h"

// An rTorrent session directory written torrent by torrent: Write stages each torrent's three
// files through the provider (see WriteSessionTorrent); nothing is shared between torrents, so
// Finish does nothing. Notes to the reporter, per torrent, what rTorrent cannot hold of it: a
// speed or ratio limit of its own, labels beyond the first, files it will not find where they
// are (renamed inside the torrent, or kept under another name that could not be given back),
// which it downloads again, and no tracker at all. The provider and the reporter must outlive
// the target.
class RTorrentTarget : public ITorrentTarget {
public:
    RTorrentTarget(boost::filesystem::path sessionDir, IFileStreamProvider& fileStreamProvider,
                   Reporter& report);

    // Throws TorrentError for a torrent rtorrent cannot hold (see BuildSessionRecord), and the
    // provider's failures.
    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    void Finish() override {}

private:
    const boost::filesystem::path sessionDir;
    IFileStreamProvider& fileStreamProvider;
    Reporter& report;
};
