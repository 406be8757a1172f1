#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>

#include "model/Box.h"
#include "store/ClientId.h"
#include "store/IForwardIterator.h"
#include "store/Reporter.h"

class IFileStreamProvider;

// One client's on-disk state. Stores hold no state: every operation gets the configuration
// directory it works on, and a new store may be made at any time and used from any thread.
// Every file is opened through the given provider. Failures are thrown.
class ITorrentStateStore {
public:
    virtual ~ITorrentStateStore() = default;

    virtual ClientId GetClient() = 0;

    // Whether ExportBoxes (reading the client) and ImportBoxes (writing it) are served; --help
    // lists the directions from these. A store that does not say serves neither.
    virtual bool CanExport() { return false; }
    virtual bool CanImport() { return false; }

    // Whether a directory that does not exist yet may be given for this client, when it is named:
    // ImportBoxes then makes a new configuration there.
    virtual bool TakesNewConfigDir() { return false; }

    // The client's default configuration directory for the current user, or an empty path when
    // none is found. May throw for a client without a default.
    virtual boost::filesystem::path FindConfigDir() = 0;

    // Whether configDir holds this client's state. Never throws.
    virtual bool IsValidConfigDir(const boost::filesystem::path& configDir) = 0;

    // An iterator yielding one Box per torrent of configDir. It may keep using the provider and
    // the reporter (for lines and notes about what it reads), which must outlive it. Throws for a
    // directory that is not this client's.
    virtual std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
        Reporter& report) = 0;

    // Drains boxes into configDir, telling report of every torrent moved or skipped. Throws for a
    // directory that is not this client's; a torrent that fails alone is reported as skipped and
    // the others go on.
    virtual void ImportBoxes(const boost::filesystem::path& configDir,
                             std::unique_ptr<IForwardIterator<Box>> boxes,
                             IFileStreamProvider& fileStreamProvider, Reporter& report) = 0;
};
