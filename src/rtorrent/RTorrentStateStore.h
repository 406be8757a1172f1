#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"
#include "store/ParallelImport.h"

// An rTorrent 0.9.8 session directory (see SessionFormat.h): three files per torrent, nothing
// shared. FindConfigDir: see FindSessionDir; IsValidConfigDir: IsSessionDir. ExportBoxes yields the
// session's torrents through an RTorrentTorrentIterator. ImportBoxes writes each torrent through
// an RTorrentTarget on one worker per usable hardware thread (see ParallelImport) through the
// provider, which must be thread-safe, and prints a note per kind of what rTorrent could not hold;
// it also takes a directory that does not exist yet (created through the provider) or holds
// nothing but rtorrent's lock and input history. Both throw "Bad rTorrent session directory:
// \"<dir>\"" for any other directory, before anything is read or written. Not thread-safe.
class RTorrentStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
    bool TakesNewConfigDir() override { return true; }
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider, ImportReport& report) override;

private:
    ParallelImport import;
};
