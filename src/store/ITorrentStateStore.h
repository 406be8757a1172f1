#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Box.h"
#include "store/ClientEnvironment.h"
#include "store/IForwardIterator.h"
#include "store/ITorrentTarget.h"
#include "store/ParallelImport.h"
#include "store/Reporter.h"

class IFileStreamProvider;

// A process that holds a client's directory by a lock of the client's own in it.
struct DirectoryHolder {
    std::string name;  // as the user is told of it: "rtorrent (its lock \"vm:+28242\")"
    int pid;
};

// One client's on-disk state: its reader (ExportBoxes) and its writer (OpenTarget), and an
// import built on the two. Every operation gets the configuration directory it works on, and a
// new store may be made at any time; every file is opened through the given provider. Failures
// are thrown. Not thread-safe: ImportBoxes keeps a thread that frees the drained source until the
// next ImportBoxes or the store's end.
class ITorrentStateStore {
public:
    virtual ~ITorrentStateStore() = default;

    // The client's display name, matched in any letter case: "Transmission".
    virtual std::string Name() = 0;

    // What a directory must hold to be this client's, as a refused directory is told it lacks:
    // "torrents/ and resume/".
    virtual std::string ConfigDirNeeds() = 0;

    // Whether ExportBoxes (reading the client) and ImportBoxes (writing it) are served; --help
    // lists the directions from these. A store that does not say serves neither.
    virtual bool CanExport() { return false; }
    virtual bool CanImport() { return false; }

    // Whether a directory that does not exist yet may be given for this client, when it is named:
    // ImportBoxes then makes a new configuration there.
    virtual bool TakesNewConfigDir() { return false; }

    // The directories the client keeps its state in when it is not given one, in the order it
    // looks for them, as environment tells them (none empty); none when it tells none. The check
    // for running clients takes a client's process to use every one of them.
    virtual std::vector<boost::filesystem::path> DefaultDirs(
        const ClientEnvironment& environment) = 0;

    // The first of DefaultDirs, in this process's environment, that IsValidConfigDir accepts, or
    // an empty path. Reads the environment: main thread only.
    boost::filesystem::path FindConfigDir();

    // The process that holds configDir by a lock of the client's own in it (rtorrent's
    // "rtorrent.lock"), which the check for running clients reports beside the processes it finds;
    // nothing when the client keeps no such lock or none holds configDir. Never throws but
    // std::bad_alloc.
    virtual std::optional<DirectoryHolder> HolderOf(const boost::filesystem::path& /*configDir*/) {
        return std::nullopt;
    }

    // Whether configDir holds this client's state. Never throws.
    virtual bool IsValidConfigDir(const boost::filesystem::path& configDir) = 0;

    // An iterator yielding one Box per torrent of configDir. It may keep using the provider and
    // the reporter (for lines and notes about what it reads), which must outlive it. Throws for a
    // directory that is not this client's.
    virtual std::unique_ptr<IForwardIterator<Box>> ExportBoxes(
        const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
        Reporter& report) = 0;

    // configDir opened for writing, readied for it through the provider (directories it needs
    // are created). Throws, before anything is written, for a directory that is not this
    // client's or that it cannot write.
    virtual std::unique_ptr<ITorrentTarget> OpenTarget(const boost::filesystem::path& configDir,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       Reporter& report) = 0;

    // Drains boxes into configDir: opens the target, writes every torrent on the worker pool of
    // ParallelImport, telling report of every torrent moved or skipped, and finishes it. Throws
    // what OpenTarget and ITorrentTarget::Finish throw; a torrent that fails alone is reported as
    // skipped and the others go on. The provider must be thread-safe.
    void ImportBoxes(const boost::filesystem::path& configDir,
                     std::unique_ptr<IForwardIterator<Box>> boxes,
                     IFileStreamProvider& fileStreamProvider, Reporter& report);

private:
    ParallelImport import;
};
