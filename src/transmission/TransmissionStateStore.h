#pragma once

#include "store/ITorrentStateStore.h"

// Transmission's configuration directory: "torrents/<stem>.torrent" and "resume/<stem>.resume"
// per torrent, the stem being "<name>.<first 16 characters of the info-hash>". A target only:
// FindConfigDir always and ExportBoxes on a valid directory throw "Not implemented".
// ImportBoxes writes with one worker thread per hardware thread; a torrent that fails is
// reported as "xxx: <message>" on standard output and withdrawn whole, and the others go on.
class TransmissionStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider) override;
};
