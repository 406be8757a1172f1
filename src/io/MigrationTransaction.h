#pragma once

#include <time.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/CreatorGate.h"
#include "io/IFileStreamProvider.h"
#include "io/Leftovers.h"
#include "io/UniqueFd.h"

// The file provider of one migration. Reads go straight to the file. Writes are staged in
// "<target>.tmp.<stamp>" (created new, never through a link: a name that exists gets ".<n>"
// after it) until Commit, which gives an existing target the second name "<target>.bak.<stamp>"
// (a hard link, or a copy) and then renames the temporary file over it, so that the target never
// goes missing: at every instant it is the old file or the new one; the new file takes the old
// one's permissions (and, as root, its owner). The files of a directory that
// is empty when the first of them is opened are staged in "<dir>.tmp.<stamp>/" instead, which
// Commit swaps with the empty directory in one step (when the file system allows it; else file by
// file). A directory written into is opened once, without following a symbolic link (a link there
// is refused as a TargetFault), and every later step is made relative to it.
//
// A Commit that fails takes back what it did before it throws: each target it replaced gets its
// old version back, each target it created and each payload step is undone, so the directories
// end as they were (the new files back at their temporary names, so that Commit may be tried
// again). When that undo fails too, Commit throws RollbackFailure naming how many files it could
// not put back. Destroying the transaction removes the temporary files of everything still staged
// and, without a successful Commit, the directories it created. After a successful Commit it
// removes what interrupted runs left (see Leftovers.h) in the directories it wrote. With noBackup
// everything is staged and committed in the same way, and the backups are removed once the commit
// has succeeded.
//
// A dry run (dryRun) writes nothing at all: OpenWrite checks that the file could be opened (its
// directory is to be created, or is opened as above and may be written, which is asked once per
// directory) and returns a stream that discards what it is given (KeepsWrites is false, so that
// the writers may leave out the bytes); CreateDirectories and the Stage functions only record,
// CommitAfter nothing; Commit renames nothing but counts what it would back up, from one listing of
// each directory written into, and finds the leftovers it would remove.
//
// The stamp ("20141027T153012.045000", or "20141027T153012" at a whole second) is the local time
// of construction and is shared by every temporary and backup name of the transaction.
//
// Every failure is thrown as Exception with one line naming the path and the system's reason;
// one that concerns the whole target (a full or read-only file system, see TargetFault.h) as
// TargetFault, by OpenWrite and by the streams it returns as well. OpenRead, OpenWrite,
// AppendRange, CommitAfter, Discard, StageRemoval, StageRename, StageEmptyFile and
// CreateDirectories are thread-safe (OpenWrite creates a few files of one directory at a time, the
// other callers waiting); writers of the same target at the same time are not coordinated. Commit
// and the destructor must run alone, after every stream from OpenWrite has been destroyed.
class MigrationTransaction : public IFileStreamProvider {
public:
    explicit MigrationTransaction(bool noBackup, bool dryRun = false);
    // As above, with the stamp taken from the given local time (for tests).
    MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now, bool dryRun = false);
    ~MigrationTransaction() override;

    MigrationTransaction(const MigrationTransaction&) = delete;
    MigrationTransaction& operator=(const MigrationTransaction&) = delete;

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override;
    // Stages path: creates its temporary file (MakeTempPath(path), or another name when that one
    // exists). Opening path again starts its temporary file anew.
    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override;
    // Copies in the kernel into the streams OpenWrite returned (a dry run's copy nothing).
    void AppendRange(std::ostream& stream, const FileRange& range) override;
    bool KeepsWrites() const override { return !dryRun; }
    void CommitAfter(const boost::filesystem::path& later,
                     const boost::filesystem::path& earlier) override;
    // Forgets the staged path (a write or a payload step) and removes its temporary file.
    void Discard(const boost::filesystem::path& path) override;
    // At Commit, after every staged write, path is renamed to its backup name (with noBackup
    // removed once the commit has succeeded); undone with the rest after a failed Commit.
    void StageRemoval(const boost::filesystem::path& path) override;
    void StageRename(const boost::filesystem::path& from,
                     const boost::filesystem::path& to) override;
    void StageEmptyFile(const boost::filesystem::path& path) override;
    // Records each directory it creates; several new ones are made in a stand-in beside the
    // first and appear together in one rename. The destructor removes them again, deepest
    // first, when no Commit succeeded.
    void CreateDirectories(const boost::filesystem::path& dir) override;

    // Makes every staged file and payload step final, on a few threads at once, each chain of
    // CommitAfter in its order, then makes the staged removals. Throws at the first step that
    // fails (the others stop), after taking back what it did (see above). Anything staged after
    // a successful Commit waits for the next Commit. Frees nothing: what it built lives until
    // destruction, so that a program may exit right after it.
    void Commit();

    // Files that the Commits so far kept (or, in a dry run, would keep) under a backup name.
    std::size_t BackedUpFiles() const { return backedUpFiles; }
    // Payload steps the Commits so far made (or, in a dry run, would make), by path: renames
    // as (from, to), empty files created as (path, path).
    const std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>>& PayloadRenames()
        const {
        return payloadRenames;
    }
    const std::vector<boost::filesystem::path>& EmptyFilesCreated() const {
        return emptyFilesCreated;
    }
    // What interrupted runs left that the Commits so far removed (in a dry run: would remove).
    const LeftoverSweep& Leftovers() const { return leftovers; }

    // Where path is staged: beside it, or in its directory's stand-in.
    boost::filesystem::path MakeTempPath(const boost::filesystem::path& path) const;
    boost::filesystem::path MakeBackupPath(const boost::filesystem::path& path) const;
    const std::string& TimeStamp() const { return timeStamp; }

private:
    // How the files of one directory are staged, and the directory opened. With a stand-in
    // ("<dir>.tmp.<stamp>") they are written there; Commit swaps it with dir when it can, else
    // moves them out one by one. After a swap the two descriptors trade places.
    // Files created in one directory at once. The kernel takes the directory's lock for each
    // creation and the threads that wait for it spin; the others wait in the gate, asleep.
    // 10,000 torrents from Deluge 1.3 on 15 CPUs, 5-7 alternated runs: into a qBittorrent
    // profile (every file in BT_backup) 4 or 6 at once as fast as 15 (0.39 s) with 2.2-2.7
    // CPU-s instead of 3.9, 2 at once 0.52 s; into rTorrent (three files a torrent in one
    // directory) 6 at once 0.56 s and 4.5 CPU-s, 15 0.47-0.50 s and 4.8-5.2; into Transmission
    // (two directories) no difference.
    static constexpr unsigned kCreatorsPerDirectory = 6;

    struct DirPlan {
        boost::filesystem::path dir;
        UniqueFd fd;  // dir, opened without following a link; unset for one a dry run creates
        boost::filesystem::path standIn;  // empty: files are staged beside their targets
        UniqueFd standInFd;
        bool swappable = false;
        bool swapped = false;                         // by a Commit not finished yet
        bool standInGone = false;                     // removed after a successful Commit
        bool writable = false;                        // in a dry run: a file could be made in it
        CreatorGate creators{kCreatorsPerDirectory};  // of the files staged in it
    };

    enum class Kind : unsigned char {
        Write,   // a file written through OpenWrite
        Rename,  // a payload file renamed from source to target, never over another
        Empty,   // an empty payload file created at target
    };

    // One staged target. A chain of CommitAfter runs from an entry without before along then.
    struct Entry {
        boost::filesystem::path target;
        Entry* before = nullptr;
        Entry* then = nullptr;
        DirPlan* plan = nullptr;           // of the target's directory; null for payload steps
        boost::filesystem::path source{};  // of a Rename
        Kind kind = Kind::Write;
        bool inStandIn = false;      // staged in plan's stand-in
        unsigned short attempt = 0;  // > 0: the temporary name has ".<attempt>" after it
        bool final = false;          // made final by a Commit
    };

    // A staged removal.
    struct Removal {
        boost::filesystem::path path;
        DirPlan* plan;
    };

    // One step that Commit took, and how to take it back.
    struct CommitStep {
        enum class Did : unsigned char {
            Created,   // the target did not exist: the temporary file took its name
            BackedUp,  // the target got its backup name beside it
            Replaced,  // ... and then the temporary file took its name
            Removed,   // a removal: the file took its backup name
            Renamed,   // a payload rename
            Emptied,   // a payload empty file created
        };
        const boost::filesystem::path* target;
        DirPlan* plan;
        Entry* entry;  // null for a removal
        Did did;
        unsigned short backup;  // > 0: the backup name has ".<backup>" after it
    };
    using Steps = std::vector<CommitStep>;

    // What Stage made: the entry and whether it is new rather than one opened before.
    struct Staged {
        Entry* entry;
        bool isNew;
    };

    Staged Stage(const boost::filesystem::path& path, Kind kind);
    DirPlan* PlanFor(const boost::filesystem::path& dir, const boost::filesystem::path& file,
                     const std::string& what);
    int OpenTemporary(Entry& entry);
    int MakeChainAt(int parentFd, const boost::filesystem::path& existing,
                    const std::vector<boost::filesystem::path>& missing) const;
    std::string TempName(const Entry& entry) const;
    int TempDirFd(const Entry& entry) const;
    std::string BackupName(const boost::filesystem::path& target, unsigned short attempt) const;
    void SwapDirectories();
    void FinishSwaps();
    void CommitFiles();
    void CommitPayloadSteps();
    bool CommitChain(Entry* head, Steps& steps, std::string& error) const;
    bool CommitOne(Entry& entry, Steps& steps, std::string& error) const;
    bool CommitWrite(Entry& entry, Steps& steps, std::string& error) const;
    bool CommitPayload(Entry& entry, Steps& steps, std::string& error) const;
    bool BackUp(int dirFd, const boost::filesystem::path& target, bool byRename,
                unsigned short& attempt, std::string& error) const;
    void CommitRemovals();
    void FinishCommit();
    void CountDryRunBackups();
    int DryRunDirectoryError(const boost::filesystem::path& dir) const;
    void CheckDryRunWritable(DirPlan& plan, const boost::filesystem::path& file) const;
    void Unlink(Entry& entry);
    void RemoveCreatedDirectories();
    void SweepWrittenDirectories();
    std::vector<boost::filesystem::path> UndoCommitSteps();
    bool UndoStep(const CommitStep& step);

    const bool noBackup;
    const bool dryRun;
    std::string timeStamp;
    timespec startedAt{};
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
    std::deque<Removal> stagedRemovals;  // guarded by stagedFilesMutex
    std::size_t removalsMade = 0;        // of stagedRemovals, in order
    std::vector<boost::filesystem::path> createdDirectories;  // guarded by stagedFilesMutex
    std::set<boost::filesystem::path> dryRunDirectories;      // guarded by stagedFilesMutex
    std::size_t backedUpFiles = 0;
    std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> payloadRenames;
    std::vector<boost::filesystem::path> emptyFilesCreated;
    LeftoverSweep leftovers;
    bool committed = false;
};
