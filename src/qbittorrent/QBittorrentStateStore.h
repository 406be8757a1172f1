#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"

// A qBittorrent profile (see QBittorrentProfile.h for the directories it may be given as): read
// by a QBittorrentSource (its BT_backup files, or its database where it has one) and written, as
// files, by a QBittorrentTarget (see there). ExportBoxes throws "Bad qBittorrent profile
// directory: \"<dir>\"" for a directory that is no profile, and what QBittorrentSource throws.
// OpenTarget also takes a directory that does not exist or is empty, as a new profile for
// "--profile DIR", whose folders it creates through the provider. It throws, before any file is
// written, the same line for any other directory, and the one-line advice of CheckResumeStorage
// for a profile whose torrents qBittorrent would read from its database.
class QBittorrentStateStore : public ITorrentStateStore {
public:
    std::string Name() override;
    std::string ConfigDirNeeds() override;
    // The data directory, which FindConfigDir gives when it holds a profile, and the
    // configuration directory (see QBittorrentProfile.h).
    std::vector<boost::filesystem::path> DefaultDirs(const ClientEnvironment& environment) override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
    bool TakesNewConfigDir() override { return true; }
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path& configDir,
                                               IFileStreamProvider& fileStreamProvider,
                                               Reporter& report) override;
};
