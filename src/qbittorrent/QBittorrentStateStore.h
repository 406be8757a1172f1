#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"
#include "store/ParallelImport.h"

// A qBittorrent profile (see QBittorrentProfile.h for the directories it may be given as) with
// its torrents as files, "BT_backup/<id>.torrent" and "BT_backup/<id>.fastresume" per torrent,
// plus the profile's "BT_backup/queue" and "config/categories.json", merged with what they hold.
// A target only: ExportBoxes throws "qBittorrent cannot be a migration source yet" for a
// profile. FindConfigDir gives the default data directory when it holds BT_backup, else an empty
// path. ImportBoxes also takes a directory that does not exist or is empty, as a new profile for
// "--profile DIR", whose folders it creates through the provider. It throws, before any file is
// written, "Bad qBittorrent profile directory: \"<dir>\"" for any other directory, and the
// one-line advice of CheckResumeStorage for a profile whose torrents qBittorrent would read
// from its database. Torrents are written by one worker per usable hardware thread through the
// provider, which must be thread-safe; a torrent that fails is reported as skipped and withdrawn
// whole, and the others go on (see ParallelImport); the profile's files are written after the
// workers. Not thread-safe.
class QBittorrentStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    bool CanImport() override { return true; }
    bool TakesNewConfigDir() override { return true; }
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider, Reporter& report) override;

private:
    ParallelImport import;
};
