#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"
#include "store/ParallelImport.h"

// Transmission's configuration directory, which holds the directories "torrents" and "resume":
// "torrents/<hash40>.torrent" and "resume/<hash40>.resume" per torrent, hash40 being the
// info-hash in lower case; the files Transmission keeps of the same torrent under other names
// are removed with the same commit (see LegacyFiles). FindConfigDir and IsValidConfigDir: see
// TransmissionConfigDir.h; ImportBoxes creates the two directories in a directory that holds only
// settings.json. ExportBoxes and ImportBoxes throw "Bad Transmission configuration directory:
// \"<dir>\"..." for any other directory, before anything is read or started; ImportBoxes throws
// "Unable to read directory: ..." when "torrents" or "resume" cannot be listed, before anything
// is started. ImportBoxes writes with one worker thread per hardware thread (at least one)
// through the provider, which must be thread-safe; a torrent that fails is reported to the report
// as skipped and withdrawn whole, and the others go on (see ParallelImport, which also frees the
// drained source state while the caller commits). ExportBoxes yields the directory's torrents
// through a TransmissionSource (see there). Not thread-safe.
class TransmissionStateStore : public ITorrentStateStore {
public:
    ClientId GetClient() override;
    bool CanExport() override { return true; }
    bool CanImport() override { return true; }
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
