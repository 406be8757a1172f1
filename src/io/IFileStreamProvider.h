#pragma once

#include <boost/filesystem/path.hpp>
#include <istream>
#include <memory>
#include <ostream>

#include "io/FileRange.h"

// Opens every file the stores read or write. Streams are binary, raise exceptions on failbit and
// badbit, and belong to the caller: destroying one closes its file. All operations may be called
// from several threads at once.
class IFileStreamProvider {
public:
    virtual ~IFileStreamProvider() = default;

    // Throws OpenError "Unable to open for reading: <path>: <reason>" when the file cannot be
    // opened, the reason being the system's ("No such file or directory") and its errno a field.
    virtual std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) = 0;

    // A stream that writes what will become path. Throws Exception
    // "Unable to open for writing: <path>: <reason>" when it cannot be opened.
    virtual std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) = 0;

    // Appends range to stream, a stream from OpenWrite still open, after what was written to it
    // so far. The transaction's streams copy it in the kernel (io/KernelCopy.h), writing what the
    // kernel will not copy; this default writes range.bytes. A stream that discards what it is
    // given (a dry run's) copies nothing. Failures are thrown as the stream's writes throw them.
    virtual void AppendRange(std::ostream& stream, const FileRange& range);

    // Whether what the streams of OpenWrite are given is kept. A provider that discards it (a
    // dry run) says false: a writer may then give them nothing, as long as it still opens every
    // path and makes every check that could fail. This default keeps it.
    virtual bool KeepsWrites() const { return true; }

    // Ties two staged files together: later becomes final only once earlier has, in the same
    // commit, so that a crash during the commit never leaves later final without earlier. Both
    // must have been opened with OpenWrite; a call naming anything else, or that would make a
    // cycle, is ignored. Files not tied this way become final in any order, several at once.
    // Providers that write in place ignore it, as this default does.
    virtual void CommitAfter(const boost::filesystem::path& /*later*/,
                             const boost::filesystem::path& /*earlier*/) {}

    // Withdraws what OpenWrite wrote for path: a staged write never reaches path, a write made in
    // place is removed. The stream opened for it must have been destroyed. Never throws.
    virtual void Discard(const boost::filesystem::path& path) = 0;

    // Makes the existing file path go away when the writes become final, as a file replaced by
    // a write does (kept under a backup name unless backups are off). Throws Exception when path
    // cannot be recorded.
    virtual void StageRemoval(const boost::filesystem::path& path) = 0;

    // Payload steps, for a target whose client reads the downloaded files in place: the file
    // from (an incomplete file under a name of the source's, "<name>.part") is renamed to to,
    // and path is created as an empty file (a 0-byte file of a torrent that is not on disk).
    // Neither ever replaces a file: the step fails when to or path exists by then. They become
    // final with the writes (to and path name them for CommitAfter and Discard) and are undone
    // with them. This default makes them at once, as a provider that writes in place does, and
    // throws Exception "Unable to rename: <from>: <reason>" or "Unable to create: <path>: ...".
    virtual void StageRename(const boost::filesystem::path& from,
                             const boost::filesystem::path& to);
    virtual void StageEmptyFile(const boost::filesystem::path& path);

    // Creates dir and its missing parents now, so that files can be opened in it; a migration
    // that does not become final removes again the directories it created. Throws Exception
    // "Unable to create directory: <dir>: <reason>" on failure.
    virtual void CreateDirectories(const boost::filesystem::path& dir) = 0;
};
