#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"
#include "store/ParallelImport.h"

// Transmission's configuration directory, which holds the directories "torrents" and "resume":
// "torrents/<stem>.torrent" and "resume/<stem>.resume" per torrent, the stem being
// "<name>.<first 16 characters of the info-hash>". FindConfigDir always throws "Not
// implemented". ExportBoxes yields the directory's torrents through a
// TransmissionTorrentIterator (see there). ExportBoxes and ImportBoxes throw "Bad Transmission
// configuration directory: \"<dir>\"" for any other directory, before anything is read or
// started. ImportBoxes writes with one worker thread per hardware thread (at
// least one) through the provider, which must be thread-safe; a torrent that fails is reported to
// the report as skipped and withdrawn whole, and the others go on (see ParallelImport, which also
// frees the drained source state while the caller commits). Not thread-safe.
class TransmissionStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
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
