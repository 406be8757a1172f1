#pragma once

#include "store/ITorrentStateStore.h"

// Deluge's configuration directory: "state/torrents.state" (pickle; it alone makes a Deluge
// directory), "state/torrents.fastresume" (bencode; absent while Deluge has no resume data),
// "state/<id>.torrent" per torrent with metadata and the Label plugin's "label.conf". A source
// only: OpenTarget throws "Deluge cannot be a migration target yet" for a valid directory.
// ExportBoxes and OpenTarget throw Exception "Bad Deluge configuration directory: \"<dir>\" has
// no state/torrents.state" for a directory IsValidConfigDir rejects. ExportBoxes decodes both
// state files, "torrents.state" first; a file that cannot be read is thrown as the provider's
// failure, one that cannot be decoded or is not laid out as Deluge writes it as FileError "<file>:
// <reason>" (when both fail, the fast-resume failure), before any torrent is read.
class DelugeStateStore : public ITorrentStateStore {
public:
    std::string Name() override;
    std::string ConfigDirNeeds() override;
    bool CanExport() override { return true; }
    // "$APPDATA/deluge" if APPDATA is set and not empty, else "$XDG_CONFIG_HOME/deluge" (when
    // absolute) or "$HOME/.config/deluge".
    std::vector<boost::filesystem::path> DefaultDirs(const ClientEnvironment& environment) override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path& configDir,
                                               IFileStreamProvider& fileStreamProvider,
                                               Reporter& report) override;
};
