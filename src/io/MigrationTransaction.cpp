#include "io/MigrationTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <istream>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <utility>

#include "common/Exception.h"
#include "common/Printable.h"
#include "common/SystemError.h"
#include "io/FileBuffer.h"
#include "io/StagingDirectory.h"

namespace fs = boost::filesystem;

namespace {

// Renames within one directory take that directory's lock, so more threads than the two target
// directories gain little; four were measured fastest.
constexpr std::size_t kCommitThreads = 4;

// "<what>: <path>: <reason>", the path shown on one line.
std::string Failure(const std::string& what, const fs::path& path, int error) {
    std::string message = what + ": " + Printable(path.string());
    if (error != 0) {
        message += ": " + SystemErrorText(error);
    }
    return message;
}

// A stream over a file of its own, raising exceptions on failbit and badbit.
template <typename Base>
class FileStream : public Base {
public:
    explicit FileStream(int fd) : Base(nullptr), buffer(fd) {
        this->rdbuf(&buffer);
        this->exceptions(std::ios_base::failbit | std::ios_base::badbit);
    }

private:
    FileBuffer buffer;
};

// The file opened with the open(2) flags. One that cannot be opened is thrown as Exception
// "<what>: <shown>: <reason>".
template <typename Stream>
std::unique_ptr<Stream> OpenFile(const fs::path& file, int flags, const std::string& what,
                                 const fs::path& shown) {
    const int fd = FileBuffer::Open(file.c_str(), flags);
    if (fd < 0) {
        throw Exception(Failure(what, shown, errno));
    }
    try {
        return std::make_unique<FileStream<Stream>>(fd);
    } catch (...) {
        close(fd);
        throw;
    }
}

// Takes everything and keeps nothing.
class DiscardingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class DiscardingStream : public std::ostream {
public:
    DiscardingStream() : std::ostream(nullptr) {
        rdbuf(&buffer);
        exceptions(std::ios_base::failbit | std::ios_base::badbit);
    }

private:
    DiscardingBuffer buffer;
};

fs::path WithSuffix(fs::path path, const std::string& suffix) {
    path += suffix;
    return path;
}

bool Exists(const fs::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Renames from onto to unless to exists (a symbolic link counts, even a dangling one). Returns 0,
// EEXIST when to exists, or the errno of the failure.
int RenameIfAbsent(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {  // those two: no support in this file system
        return errno;
    }
#endif
    if (Exists(to)) {
        return EEXIST;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The missing directories of dir, deepest last.
std::vector<fs::path> MissingDirectories(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path parent = dir; !parent.empty() && !Exists(parent); parent = parent.parent_path()) {
        missing.push_back(parent);
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

}  // namespace

MigrationTransaction::MigrationTransaction(bool noBackup, bool dryRun)
    : MigrationTransaction(noBackup, boost::posix_time::microsec_clock::local_time(), dryRun) {}

MigrationTransaction::MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now,
                                           bool dryRun)
    : noBackup(noBackup), dryRun(dryRun), timeStamp(boost::posix_time::to_iso_string(now)) {}

MigrationTransaction::~MigrationTransaction() {
    if (dryRun) {
        return;
    }
    UndoCommitSteps();
    boost::system::error_code ignored;
    for (const auto& staged : stagedFiles) {
        if (!staged.second.final) {
            fs::remove(TempOf(staged.second), ignored);
        }
    }
    for (const auto& plan : dirPlans) {
        if (!plan.second.standIn.empty() && !plan.second.standInGone) {
            fs::remove_all(plan.second.standIn, ignored);
        }
    }
    if (!committed) {
        RemoveCreatedDirectories();
    }
}

void MigrationTransaction::StageRemoval(const fs::path& path) {
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    stagedRemovals.push_back(path);
}

void MigrationTransaction::CreateDirectories(const fs::path& dir) {
    const std::vector<fs::path> missing = MissingDirectories(dir);
    if (dryRun) {
        const int error = missing.empty() ? 0 : DryRunDirectoryError(missing.front().parent_path());
        if (error != 0) {
            throw Exception(Failure("Unable to create directory", missing.front(), error));
        }
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        dryRunDirectories.insert(missing.begin(), missing.end());
        return;
    }
    for (const fs::path& created : missing) {
        if (mkdir(created.c_str(), 0777) != 0) {
            if (errno == EEXIST) {
                continue;  // made meanwhile by another caller, who owns it
            }
            throw Exception(Failure("Unable to create directory", created, errno));
        }
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        createdDirectories.push_back(created);
    }
}

// A dry run opens nothing, so it asks whether it could: the directory must be one it would
// create, or exist and be writable. Returns 0 or the errno that tells why not.
int MigrationTransaction::DryRunDirectoryError(const fs::path& dir) const {
    {
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        if (dryRunDirectories.count(dir) != 0) {
            return 0;
        }
    }
    return access(dir.empty() ? "." : dir.c_str(), W_OK) == 0 ? 0 : errno;
}

// Latest first, so that a directory is empty of the ones created inside it; one that holds
// anything else stays.
void MigrationTransaction::RemoveCreatedDirectories() {
    boost::system::error_code ignored;
    for (auto dir = createdDirectories.rbegin(); dir != createdDirectories.rend(); ++dir) {
        fs::remove(*dir, ignored);
    }
}

std::unique_ptr<std::istream> MigrationTransaction::OpenRead(const fs::path& path) {
    return OpenFile<std::istream>(path, O_RDONLY, "Unable to open for reading", path);
}

std::unique_ptr<std::ostream> MigrationTransaction::OpenWrite(const fs::path& path) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    const std::string what = "Unable to open for writing";
    if (noBackup && !dryRun) {
        return OpenFile<std::ostream>(path, flags, what, path);
    }
    if (dryRun) {
        const int error = DryRunDirectoryError(path.parent_path());
        if (error != 0) {
            throw Exception(Failure(what, path, error));
        }
        Stage(path);
        return std::make_unique<DiscardingStream>();
    }
    const Staged staged = Stage(path);
    const fs::path temp = staged.plan != nullptr ? staged.plan->standIn / path.filename()
                                                 : WithSuffix(path, ".tmp." + timeStamp);
    try {
        return OpenFile<std::ostream>(temp, flags, what, path);
    } catch (...) {
        if (staged.isNew) {
            std::lock_guard<std::mutex> lock(stagedFilesMutex);
            stagedFiles.erase(path.native());
        }
        throw;
    }
}

// The entry is made before its file is opened, so that one short hold of the mutex finds the
// plan and records the entry: its node is allocated before the mutex is taken. A dry run's
// entries get no plan.
MigrationTransaction::Staged MigrationTransaction::Stage(const fs::path& path) {
    decltype(stagedFiles) single;
    single.try_emplace(path.native(), Entry{path});
    auto node = single.extract(single.begin());
    const fs::path dir = path.parent_path();
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    const DirPlan* plan = dryRun ? nullptr : PlanFor(dir);
    const auto inserted = stagedFiles.insert(std::move(node));
    inserted.position->second.plan = plan;
    return Staged{plan, inserted.inserted};
}

void MigrationTransaction::CommitAfter(const fs::path& later, const fs::path& earlier) {
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    const auto laterEntry = stagedFiles.find(later.native());
    const auto earlierEntry = stagedFiles.find(earlier.native());
    if (laterEntry == stagedFiles.end() || earlierEntry == stagedFiles.end() ||
        laterEntry == earlierEntry || laterEntry->second.before != nullptr) {
        return;
    }
    for (const Entry* entry = &laterEntry->second; entry != nullptr; entry = entry->then) {
        if (entry == &earlierEntry->second) {
            return;
        }
    }
    Entry* last = &earlierEntry->second;
    while (last->then != nullptr) {
        last = last->then;
    }
    last->then = &laterEntry->second;
    laterEntry->second.before = last;
}

void MigrationTransaction::Unlink(Entry& entry) {
    if (entry.before != nullptr) {
        entry.before->then = entry.then;
    }
    if (entry.then != nullptr) {
        entry.then->before = entry.before;
    }
}

void MigrationTransaction::Discard(const fs::path& path) {
    boost::system::error_code ignored;
    if (noBackup && !dryRun) {
        fs::remove(path, ignored);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        const auto staged = stagedFiles.find(path.native());
        if (staged == stagedFiles.end() || staged->second.final) {
            return;
        }
        Unlink(staged->second);
        stagedFiles.erase(staged);
    }
    if (!dryRun) {
        fs::remove(MakeTempPath(path), ignored);
    }
}

// Decided once per directory, by the first file opened in it: a directory that is empty then gets
// a stand-in. Called with stagedFilesMutex held. Null when files are staged beside their targets.
MigrationTransaction::DirPlan* MigrationTransaction::PlanFor(const fs::path& dir) {
    const auto found = dirPlans.try_emplace(dir.native());
    DirPlan& plan = found.first->second;
    if (found.second) {
        plan.dir = dir;
        const fs::path standIn = WithSuffix(dir, ".tmp." + timeStamp);
        if (!dir.empty() && MakeStagingDirectory(dir, standIn)) {
            plan.standIn = standIn;
            plan.swappable = true;
        }
    }
    return plan.standIn.empty() || plan.standInGone ? nullptr : &plan;
}

fs::path MigrationTransaction::TempOf(const Entry& entry) const {
    return entry.plan != nullptr ? entry.plan->standIn / entry.target.filename()
                                 : WithSuffix(entry.target, ".tmp." + timeStamp);
}

void MigrationTransaction::Commit() {
    if (dryRun) {
        CountDryRunBackups();
    } else {
        CommitFiles();
        CommitRemovals();
        FinishSwaps();
        for (Steps& steps : pendingSteps) {
            backedUpFiles += static_cast<std::size_t>(std::count_if(
                steps.begin(), steps.end(), [](const CommitStep& step) { return step.backedUp; }));
            doneSteps.push_back(std::move(steps));
        }
        pendingSteps.clear();
    }
    committed = true;
}

// A stand-in takes its directory's place once every file it holds may become final: each one's
// earlier file is final or in the same stand-in. The directory must still be empty and every
// file still there; a file system that cannot swap leaves the files to be moved one by one.
void MigrationTransaction::SwapDirectories() {
    std::map<const DirPlan*, std::vector<Entry*>> byPlan;
    for (auto& staged : stagedFiles) {
        if (!staged.second.final && staged.second.plan != nullptr) {
            byPlan[staged.second.plan].push_back(&staged.second);
        }
    }
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& planEntries : byPlan) {
            const DirPlan* constPlan = planEntries.first;
            const std::vector<Entry*>& entries = planEntries.second;
            DirPlan& plan = dirPlans.at(constPlan->dir.native());
            const bool ready = std::all_of(entries.begin(), entries.end(), [&](const Entry* e) {
                return e->before == nullptr || e->before->final || e->before->plan == constPlan;
            });
            if (!plan.swappable || plan.swapped || !ready) {
                continue;
            }
            if (CountEntries(plan.standIn) != static_cast<long>(entries.size())) {
                for (const Entry* entry : entries) {
                    if (!Exists(TempOf(*entry))) {
                        throw Exception(Failure("Unable to replace", entry->target, ENOENT));
                    }
                }
                plan.swappable = false;  // something else in there: file by file
                continue;
            }
            const int error =
                IsEmptyDirectory(plan.dir) ? ExchangeDirectories(plan.standIn, plan.dir) : EINVAL;
            if (error == EINVAL || error == ENOSYS || error == EXDEV) {
                plan.swappable = false;
                continue;
            }
            if (error != 0) {
                throw Exception(Failure("Unable to replace", plan.dir, error));
            }
            plan.swapped = true;
            swappedPlans.push_back(&plan);
            for (Entry* entry : entries) {
                entry->final = true;
            }
            progress = true;
        }
    }
}

// After a successful Commit: the stand-ins, now the empty directories they replaced or emptied
// of their files, go; later writes are staged beside their targets.
void MigrationTransaction::FinishSwaps() {
    for (auto& entry : dirPlans) {
        DirPlan& plan = entry.second;
        if (!plan.standIn.empty() && !plan.standInGone) {
            rmdir(plan.standIn.c_str());
            plan.standInGone = true;
        }
        plan.swapped = false;
    }
    swappedPlans.clear();
}

// Each thread takes a contiguous share of the chains; the first failure stops them all.
void MigrationTransaction::CommitFiles() {
    SwapDirectories();
    chainHeads.clear();
    for (auto& staged : stagedFiles) {
        Entry& entry = staged.second;
        if (!entry.final && (entry.before == nullptr || entry.before->final)) {
            chainHeads.push_back(&entry);
        }
    }
    const std::size_t threads = std::min(kCommitThreads, chainHeads.size());
    if (threads == 0) {
        return;
    }
    const std::size_t share = (chainHeads.size() + threads - 1) / threads;
    const std::size_t firstSteps = pendingSteps.size();
    pendingSteps.resize(firstSteps + threads);
    std::atomic<bool> stop{false};
    std::mutex errorMutex;
    std::string firstError;
    auto run = [&](std::size_t part) {
        Steps& steps = pendingSteps[firstSteps + part];
        steps.reserve(share * 2);
        std::string error;
        const std::size_t end = std::min(chainHeads.size(), (part + 1) * share);
        for (std::size_t i = part * share; i < end && !stop; ++i) {
            if (!CommitChain(chainHeads[i], steps, error)) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (firstError.empty()) {
                    firstError = error;
                }
                stop = true;
            }
        }
    };
    std::vector<std::thread> workers;
    std::vector<std::size_t> here = {0};
    for (std::size_t part = 1; part < threads; ++part) {
        try {
            workers.emplace_back(run, part);
        } catch (const std::system_error&) {
            here.push_back(part);
        }
    }
    for (const std::size_t part : here) {
        run(part);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (!firstError.empty()) {
        throw Exception(firstError);
    }
}

bool MigrationTransaction::CommitChain(Entry* head, Steps& steps, std::string& error) const {
    for (Entry* entry = head; entry != nullptr; entry = entry->then) {
        if (!entry->final && !CommitOne(*entry, steps, error)) {
            return false;
        }
    }
    return true;
}

// One system call for a target that does not exist yet, the common case.
bool MigrationTransaction::CommitOne(Entry& entry, Steps& steps, std::string& error) const {
    const fs::path temp = TempOf(entry);
    const int created = RenameIfAbsent(temp, entry.target);
    if (created == 0) {
        steps.push_back(CommitStep{&entry.target, false});
        entry.final = true;
        return true;
    }
    if (created != EEXIST) {
        error = Failure("Unable to replace", entry.target, created);
        return false;
    }
    if (std::rename(entry.target.c_str(), MakeBackupPath(entry.target).c_str()) != 0) {
        error = Failure("Unable to back up", entry.target, errno);
        return false;
    }
    steps.push_back(CommitStep{&entry.target, true});
    if (std::rename(temp.c_str(), entry.target.c_str()) != 0) {
        error = Failure("Unable to replace", entry.target, errno);
        return false;
    }
    entry.final = true;
    return true;
}

// With backups a removal is a rename to the backup name, undone like any replaced target.
void MigrationTransaction::CommitRemovals() {
    pendingSteps.emplace_back();
    for (; removalsMade < stagedRemovals.size(); ++removalsMade) {
        const fs::path& path = stagedRemovals[removalsMade];
        if (noBackup) {
            if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
                throw Exception(Failure("Unable to remove", path, errno));
            }
            continue;
        }
        if (std::rename(path.c_str(), MakeBackupPath(path).c_str()) != 0) {
            throw Exception(Failure("Unable to back up", path, errno));
        }
        pendingSteps.back().push_back(CommitStep{&path, true});
    }
}

// What Commit would back up: every staged target that exists and every staged removal.
void MigrationTransaction::CountDryRunBackups() {
    for (auto& staged : stagedFiles) {
        if (!staged.second.final && !noBackup && Exists(staged.second.target)) {
            ++backedUpFiles;
        }
        staged.second.final = true;
    }
    for (; removalsMade < stagedRemovals.size(); ++removalsMade) {
        if (!Exists(stagedRemovals[removalsMade])) {
            throw Exception(Failure(noBackup ? "Unable to remove" : "Unable to back up",
                                    stagedRemovals[removalsMade], ENOENT));
        }
        backedUpFiles += noBackup ? 0 : 1;
    }
}

// Latest step first. A backed-up target gets its backup back, whether or not its new content had
// already taken its place; a target that had no old content is removed; a swapped directory is
// swapped back, its files returning into the stand-in.
void MigrationTransaction::UndoCommitSteps() {
    boost::system::error_code ignored;
    for (auto steps = pendingSteps.rbegin(); steps != pendingSteps.rend(); ++steps) {
        for (auto step = steps->rbegin(); step != steps->rend(); ++step) {
            fs::remove(*step->target, ignored);
            if (step->backedUp) {
                fs::rename(MakeBackupPath(*step->target), *step->target, ignored);
            }
        }
    }
    for (auto plan = swappedPlans.rbegin(); plan != swappedPlans.rend(); ++plan) {
        ExchangeDirectories((*plan)->standIn, (*plan)->dir);
    }
}

fs::path MigrationTransaction::MakeTempPath(const fs::path& path) const {
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    const auto plan = dirPlans.find(path.parent_path().native());
    if (plan != dirPlans.end() && !plan->second.standIn.empty() && !plan->second.standInGone) {
        return plan->second.standIn / path.filename();
    }
    return WithSuffix(path, ".tmp." + timeStamp);
}

fs::path MigrationTransaction::MakeBackupPath(const fs::path& path) const {
    return WithSuffix(path, ".bak." + timeStamp);
}
