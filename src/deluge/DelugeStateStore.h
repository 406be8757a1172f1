#pragma once

#include "store/ITorrentStateStore.h"

// Deluge's configuration directory: "state/torrents.state" (pickle; it alone makes a Deluge
// directory), "state/torrents.fastresume" (bencode; absent while Deluge has no resume data),
// "state/<id>.torrent" per torrent with metadata and the Label plugin's "label.conf". Read by
// ExportBoxes (Deluge 1.3 and 2.x) and written by the DelugeTarget OpenTarget opens (Deluge 2.x,
// into a used directory, a missing or empty one, or one with a "state" directory but no state).
// ExportBoxes, and OpenTarget for any other directory, throw Exception "Bad Deluge configuration
// directory:
// \"<dir>\" has no state/torrents.state" for a directory IsValidConfigDir rejects. ExportBoxes
// decodes both state files, "torrents.state" first; a file that cannot be read is thrown as the
// provider's failure, one that cannot be decoded or is not laid out as Deluge writes it as
// FileError "<file>: <reason>" (when both fail, the fast-resume failure), before any torrent is
// read.
class DelugeStateStore : public ITorrentStateStore {
public:
    std::string Name() override;
    std::string ConfigDirNeeds() override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
    bool TakesNewConfigDir() override { return true; }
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
