#pragma once

#include <memory>
#include <thread>

#include "store/ITorrentStateStore.h"

// Transmission's configuration directory, which holds the directories "torrents" and "resume":
// "torrents/<stem>.torrent" and "resume/<stem>.resume" per torrent, the stem being
// "<name>.<first 16 characters of the info-hash>". A target only: FindConfigDir always throws
// "Not implemented", and so does ExportBoxes on a valid directory. ExportBoxes and ImportBoxes
// throw "Bad Transmission configuration directory: \"<dir>\"" for any other directory, before
// anything is read or started. ImportBoxes writes with one worker thread per hardware thread (at
// least one) through the provider, which must be thread-safe; a torrent that fails is reported as
// "xxx: <message>" on standard output and withdrawn whole, and the others go on (ImportWorker.h).
// A worker thread that cannot be started: those started are joined and the failure rethrown.
// Once the workers are done, ImportBoxes hands the drained iterator (and all the source state it
// holds) to a thread of its own that frees it while the caller commits; the destructor and the
// next ImportBoxes wait for that thread. Not thread-safe.
class TransmissionStateStore : public ITorrentStateStore {
public:
    TransmissionStateStore() = default;
    ~TransmissionStateStore() override;

    TransmissionStateStore(const TransmissionStateStore&) = delete;
    TransmissionStateStore& operator=(const TransmissionStateStore&) = delete;

    ClientId GetClient() override;
    boost::filesystem::path FindConfigDir() override;
    bool IsValidConfigDir(const boost::filesystem::path& configDir) override;
    std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) override;
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider) override;

private:
    void ReleaseInBackground(std::unique_ptr<IForwardIterator<Box>> drained);

    std::thread releaser;
};
