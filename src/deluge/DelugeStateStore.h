#pragma once

#include "store/ITorrentStateStore.h"

// Deluge's configuration directory: "state/torrents.state" (pickle; it alone makes a Deluge
// directory), "state/torrents.fastresume" (bencode; absent while Deluge has no resume data),
// "state/<id>.torrent" per torrent with metadata and the Label plugin's "label.conf". A source
// only: ImportBoxes throws "Deluge cannot be a migration target yet" for a valid directory.
// ExportBoxes and ImportBoxes
// throw Exception "Bad Deluge configuration directory: \"<dir>\" has no state/torrents.state"
// for a directory IsValidConfigDir rejects. ExportBoxes decodes both state files, "torrents.state"
// first; a file that cannot be read or decoded is thrown as Exception "<file>: <reason>" (when both
// fail, the fast-resume failure), before any torrent is read. Holds no state; any thread.
class DelugeStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    bool CanExport() override { return true; }
    // "$APPDATA/deluge" if APPDATA is set and not empty, else "$XDG_CONFIG_HOME/deluge" (when
    // absolute) or "$HOME/.config/deluge"; only a candidate that IsValidConfigDir accepts, else
    // an empty path.
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider, Reporter& report) override;
};
