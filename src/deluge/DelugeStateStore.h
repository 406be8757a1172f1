#pragma once

#include "store/ITorrentStateStore.h"

// Deluge's configuration directory: "state/torrents.fastresume" (bencode),
// "state/torrents.state" (pickle) and "state/<id>.torrent" per torrent. A source only:
// ImportBoxes throws "Deluge cannot be a migration target yet" for a valid directory. ExportBoxes
// and ImportBoxes throw Exception "Bad Deluge configuration directory: \"<dir>\"" for a directory
// IsValidConfigDir rejects. ExportBoxes decodes both state files at once, on two threads (failures
// of the provider and the codecs pass through unchanged; when both files fail, the fast-resume
// failure is thrown) and tells the iterator which Deluge wrote them by the pickle protocol of
// "torrents.state". Holds no state; any thread.
class DelugeStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    // "$APPDATA/deluge" if APPDATA is set and not empty, else "$XDG_CONFIG_HOME/deluge" (when
    // absolute) or "$HOME/.config/deluge"; only a candidate that IsValidConfigDir accepts, else
    // an empty path.
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider, ImportReport& report) override;
};
