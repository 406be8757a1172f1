#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "model/Box.h"

// One client's directory opened for writing by a migration (ITorrentStateStore::OpenTarget),
// writing through the provider and reporting to the reporter it was opened with, which must
// outlive it. Workers call Write at once, one call per torrent; Finish runs once, after the last
// Write has returned, and nothing after it.
class ITorrentTarget {
public:
    virtual ~ITorrentTarget() = default;

    // Stages the files of box's torrent alone. Every path opened for writing goes into staged as
    // soon as it is opened, so that a failure withdraws it: on a throw the worker pool discards
    // them, reports the torrent as skipped and goes on. Thread-safe on distinct boxes.
    virtual void Write(const Box& box, std::vector<boost::filesystem::path>& staged) = 0;

    // Stages what the torrents written share: files that list them all, merged with what the
    // directory held, and the removal of their older copies. Throws on failure; the migration
    // then ends without committing anything.
    virtual void Finish() = 0;
};
