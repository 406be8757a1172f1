#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/IFileStreamProvider.h"

// The file provider of one migration. Reads go straight to the file. Writes are staged in
// "<target>.tmp.<stamp>" until Commit, which moves an existing target to "<target>.bak.<stamp>"
// and the temporary file onto the target. The files of a directory that is empty when the first
// of them is opened are staged in "<dir>.tmp.<stamp>/" instead, which Commit swaps with the empty
// directory in one step (when the file system allows it; else file by file). Destroying the
// transaction removes the temporary files of everything still staged and, after a failed Commit,
// undoes what that Commit did: each target it replaced gets its old content back from the backup,
// each target it created is removed, so the directories end as they were. After a successful Commit
// the destructor touches no file. With noBackup every write goes straight to its target and nothing
// is staged, backed up or undone.
//
// A dry run (dryRun) writes nothing at all: OpenWrite checks that the file could be opened (its
// directory exists, or is to be created, and may be written) and returns a stream that discards
// what it is given; CreateDirectories and StageRemoval only record; Commit renames nothing but
// counts what it would back up.
//
// The stamp ("20141027T153012.045000", or "20141027T153012" at a whole second) is the local time
// of construction and is shared by every temporary and backup name of the transaction.
//
// Every failure is thrown as Exception with one line naming the path and the system's reason.
// OpenRead, OpenWrite, CommitAfter, Discard, StageRemoval and CreateDirectories are thread-safe;
// writers of the same target at the same time are not coordinated. Commit and the destructor must
// run alone, after every stream from OpenWrite has been destroyed.
class MigrationTransaction : public IFileStreamProvider {
public:
    explicit MigrationTransaction(bool noBackup, bool dryRun = false);
    // As above, with the stamp taken from the given local time (for tests).
    MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now, bool dryRun = false);
    ~MigrationTransaction() override;

    MigrationTransaction(const MigrationTransaction&) = delete;
    MigrationTransaction& operator=(const MigrationTransaction&) = delete;

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override;
    // Stages path (opens MakeTempPath(path)), or with noBackup opens path itself, truncated.
    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override;
    void CommitAfter(const boost::filesystem::path& later,
                     const boost::filesystem::path& earlier) override;
    // Forgets the staged path and removes its temporary file; with noBackup removes path itself.
    void Discard(const boost::filesystem::path& path) override;
    // At Commit, after every staged write, path is moved to its backup name (with noBackup:
    // removed); undone with the rest after a failed Commit.
    void StageRemoval(const boost::filesystem::path& path) override;
    // Records each directory it creates; the destructor removes them again, deepest first, when
    // no Commit succeeded.
    void CreateDirectories(const boost::filesystem::path& dir) override;

    // Makes every staged file final, on a few threads at once, each chain of CommitAfter in its
    // order, then makes the staged removals. Throws Exception at the first rename that fails
    // (the others stop); the destructor then rolls back. Anything staged after a successful
    // Commit waits for the next Commit. Frees nothing: what it built lives until destruction,
    // so that a program may exit right after it.
    void Commit();

    // Files that the Commits so far moved (or, in a dry run, would move) to a backup name.
    std::size_t BackedUpFiles() const { return backedUpFiles; }

    // Where path is staged: beside it, or in its directory's stand-in.
    boost::filesystem::path MakeTempPath(const boost::filesystem::path& path) const;
    boost::filesystem::path MakeBackupPath(const boost::filesystem::path& path) const;
    const std::string& TimeStamp() const { return timeStamp; }

private:
    // How the files of one directory are staged. With a stand-in ("<dir>.tmp.<stamp>") they are
    // written there; Commit swaps it with dir when it can, else moves them out one by one.
    struct DirPlan {
        boost::filesystem::path dir;
        boost::filesystem::path standIn;  // empty: files are staged beside their targets
        bool swappable = false;
        bool swapped = false;      // by a Commit not finished yet
        bool standInGone = false;  // removed after a successful Commit
    };

    // One staged target. A chain of CommitAfter runs from an entry without before along then.
    struct Entry {
        boost::filesystem::path target;
        Entry* before = nullptr;
        Entry* then = nullptr;
        const DirPlan* plan = nullptr;  // set when it is staged in a stand-in
        bool final = false;             // made final by a Commit
    };

    // One step that Commit took: the target was moved to its backup name, or (when there was
    // nothing to back up) the target was created from its temporary file, or (a removal) moved
    // to its backup name with nothing in its place.
    struct CommitStep {
        const boost::filesystem::path* target;
        bool backedUp;
    };
    using Steps = std::vector<CommitStep>;

    // What Stage made: the plan of the entry's directory (null: staged beside the target) and
    // whether the entry is new rather than one opened before.
    struct Staged {
        const DirPlan* plan;
        bool isNew;
    };

    Staged Stage(const boost::filesystem::path& path);
    DirPlan* PlanFor(const boost::filesystem::path& dir);
    boost::filesystem::path TempOf(const Entry& entry) const;
    void SwapDirectories();
    void FinishSwaps();
    void CommitFiles();
    bool CommitChain(Entry* head, Steps& steps, std::string& error) const;
    bool CommitOne(Entry& entry, Steps& steps, std::string& error) const;
    void CommitRemovals();
    void CountDryRunBackups();
    int DryRunDirectoryError(const boost::filesystem::path& dir) const;
    void Unlink(Entry& entry);
    void RemoveCreatedDirectories();
    void UndoCommitSteps();

    const bool noBackup;
    const bool dryRun;
    std::string timeStamp;
    // By the target's path as given. Entries stay after they are final; their addresses never
    // change.
    std::unordered_map<std::string, Entry> stagedFiles;
    mutable std::mutex stagedFilesMutex;
    // The steps of each thread of a Commit that has not finished; after a successful Commit
    // they move to doneSteps, which is never undone.
    std::vector<Steps> pendingSteps;
    std::vector<Steps> doneSteps;
    std::vector<Entry*> chainHeads;  // of the last Commit
    std::map<std::string, DirPlan>
        dirPlans;                        // by the directory's path; guarded by stagedFilesMutex
    std::vector<DirPlan*> swappedPlans;  // in the order swapped
    std::deque<boost::filesystem::path> stagedRemovals;       // guarded by stagedFilesMutex
    std::size_t removalsMade = 0;                             // of stagedRemovals, in order
    std::vector<boost::filesystem::path> createdDirectories;  // guarded by stagedFilesMutex
    std::set<boost::filesystem::path> dryRunDirectories;      // guarded by stagedFilesMutex
    std::size_t backedUpFiles = 0;
    bool committed = false;
};
