#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/ITorrentStateStore.h"

// An rTorrent 0.9.8 session directory (see SessionFormat.h): three files per torrent, nothing
// shared. DefaultDirs: see SessionDefaultDirs; IsValidConfigDir: IsSessionDir. ExportBoxes yields
// the session's torrents through an RTorrentSource; OpenTarget writes them through an
// RTorrentTarget, and also takes a directory that does not exist yet (created through the
// provider) or holds nothing but rtorrent's lock and input history. Both throw "Bad rTorrent
// session directory: \"<dir>\"" for any other directory, before anything is read or written.
// HolderOf reads the session's lock.
class RTorrentStateStore : public ITorrentStateStore {
public:
    std::string Name() override;
    std::string ConfigDirNeeds() override;
    std::vector<boost::filesystem::path> DefaultDirs(const ClientEnvironment& environment) override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
    bool TakesNewConfigDir() override { return true; }
    std::optional<DirectoryHolder> HolderOf(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path& configDir,
                                               IFileStreamProvider& fileStreamProvider,
                                               Reporter& report) override;
};
