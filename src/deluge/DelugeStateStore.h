#pragma once

#include "store/ITorrentStateStore.h"

// Deluge's configuration directory: "state/torrents.fastresume" (bencode),
// "state/torrents.state" (pickle) and "state/<id>.torrent" per torrent. A source only:
// ImportBoxes throws "Not implemented" for a valid directory. ExportBoxes and ImportBoxes throw
// Exception "Bad Deluge configuration directory: \"<dir>\"" for a directory IsValidConfigDir
// rejects.
class DelugeStateStore : public ITorrentStateStore {
  public:
    ClientId GetClient() override;
    // "$APPDATA/deluge" if APPDATA is set, else "$XDG_CONFIG_HOME/deluge" (when absolute) or
    // "$HOME/.config/deluge"; only a candidate that IsValidConfigDir accepts, else empty.
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider) override;
};
