#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"

// Transmission's configuration directory, which holds the directories "torrents" and "resume".
// DefaultDirs and IsValidConfigDir: see TransmissionConfigDir.h. ExportBoxes yields the
// directory's torrents through a TransmissionSource; OpenTarget gives a
// TransmissionTarget (see both), after creating the two directories in a directory that holds
// only settings.json. Both throw "Bad Transmission configuration directory: \"<dir>\"..." for
// any other directory, before anything is read or written; OpenTarget throws "Unable to read
// directory: ..." when "torrents" or "resume" cannot be listed.
class TransmissionStateStore : public ITorrentStateStore {
public:
    std::string Name() override;
    std::string ConfigDirNeeds() override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
    std::vector<boost::filesystem::path> DefaultDirs(const ClientEnvironment& environment) override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path& configDir,
                                               IFileStreamProvider& fileStreamProvider,
                                               Reporter& report) override;
};
