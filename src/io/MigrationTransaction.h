#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"

// The file provider of one migration. Reads go straight to the file. Writes are staged in
// "<target>.tmp.<stamp>" until Commit, which moves an existing target to "<target>.bak.<stamp>"
// and the temporary file onto the target. Destroying the transaction removes the temporary files
// of everything still staged and, after a failed Commit, undoes what that Commit did: each target
// it replaced gets its old content back from the backup, each target it created is removed, so
// the directories end as they were. After a successful Commit the destructor touches no file. With
// noBackup every write goes straight to its target and nothing is staged, backed up or undone.
//
// The stamp ("20141027T153012.045000", or "20141027T153012" at a whole second) is the local time
// of construction and is shared by every temporary and backup name of the transaction.
//
// OpenRead, OpenWrite and Discard are thread-safe; writers of the same target at the same time
// are not coordinated. Commit and the destructor must run alone, after every stream from OpenWrite
// has been destroyed.
class MigrationTransaction : public IFileStreamProvider {
public:
    explicit MigrationTransaction(bool noBackup);
    // As above, with the stamp taken from the given local time (for tests).
    MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now);
    ~MigrationTransaction() override;

    MigrationTransaction(const MigrationTransaction&) = delete;
    MigrationTransaction& operator=(const MigrationTransaction&) = delete;

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override;
    // Stages path (opens MakeTempPath(path)), or with noBackup opens path itself, truncated.
    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override;
    // Forgets the staged path and removes its temporary file; with noBackup removes path itself.
    void Discard(const boost::filesystem::path& path) override;
    // At Commit, after every staged write, path is moved to its backup name (with noBackup:
    // removed); undone with the rest after a failed Commit. Thread-safe.
    void StageRemoval(const boost::filesystem::path& path) override;
    // Records each directory it creates; the destructor removes them again, deepest first, when
    // no Commit succeeded. Thread-safe.
    void CreateDirectories(const boost::filesystem::path& dir) override;

    // Makes every staged file final, in ascending path order. Throws
    // boost::filesystem::filesystem_error at the first query or rename that fails; the destructor
    // then rolls back. Anything staged after a successful Commit waits for the next Commit.
    void Commit();

    boost::filesystem::path MakeTempPath(const boost::filesystem::path& path) const;
    boost::filesystem::path MakeBackupPath(const boost::filesystem::path& path) const;
    const std::string& TimeStamp() const { return timeStamp; }

private:
    // One step that Commit took, in the order taken: the target was moved to its backup name, or
    // (when there was nothing to back up) the target was created from its temporary file, or (a
    // removal) moved to its backup name with nothing in its place.
    struct CommitStep {
        boost::filesystem::path target;
        bool backedUp;
    };

    void CommitOne(const boost::filesystem::path& target);
    void CommitRemovals();
    void RemoveCreatedDirectories();
    void UndoCommitSteps();

    bool noBackup;
    std::string timeStamp;
    // Keyed by a text whose byte order is the paths' order.
    std::map<std::string, boost::filesystem::path> stagedFiles;
    std::mutex stagedFilesMutex;
    // Steps of a Commit that has not finished; empty after a successful one.
    std::vector<CommitStep> commitSteps;
    std::vector<boost::filesystem::path> stagedRemovals;      // guarded by stagedFilesMutex
    std::vector<boost::filesystem::path> createdDirectories;  // guarded by stagedFilesMutex
    bool committed = false;
};
