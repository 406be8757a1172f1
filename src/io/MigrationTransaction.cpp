#include "io/MigrationTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <istream>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/Exception.h"
#include "common/Printable.h"
#include "io/FileBuffer.h"
#include "io/FileSteps.h"
#include "io/KernelCopy.h"
#include "io/OpenError.h"
#include "io/RollbackFailure.h"
#include "io/StagingDirectory.h"
#include "io/TargetFault.h"

namespace fs = boost::filesystem;

namespace {

// Renames within one directory take that directory's lock, so more threads than the two target
// directories gain little; four were measured fastest.
constexpr std::size_t kCommitThreads = 4;

// Names tried for one temporary or backup file before giving up: someone else makes them.
constexpr unsigned short kMostAttempts = 100;

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Gives a new file the permissions (and, as root, the owner) of the regular file name in dirFd
// that it is to replace, so that a file the client keeps private (a config with a proxy
// password, mode 0600) stays so. Returns errno, or 0 when done or when there is no such file.
int TakeModeOf(int dirFd, const std::string& name, int fd) {
    struct stat status;
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
        return 0;
    }
    if (geteuid() == 0 && fchown(fd, status.st_uid, status.st_gid) != 0) {
        return errno;
    }
    return fchmod(fd, status.st_mode & 07777) == 0 ? 0 : errno;
}

// A stream that reads a file of its own, raising exceptions on failbit and badbit.
class ReadStream : public std::istream {
public:
    explicit ReadStream(int fd) : std::istream(nullptr), buffer(fd) {
        rdbuf(&buffer);
        exceptions(std::ios_base::failbit | std::ios_base::badbit);
    }

private:
    FileBuffer buffer;
};

// A file buffer whose failures to write are thrown with the path and the system's reason, as
// TargetFault when they concern the whole target (a full disk).
class WriteBuffer : public FileBuffer {
public:
    WriteBuffer(int fd, fs::path shown) : FileBuffer(fd), shown(std::move(shown)) {}

protected:
    int_type overflow(int_type c) override {
        errno = 0;
        const int_type result = FileBuffer::overflow(c);
        if (traits_type::eq_int_type(result, traits_type::eof())) {
            Fail();
        }
        return result;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        errno = 0;
        const std::streamsize put = FileBuffer::xsputn(data, size);
        if (put < size) {
            Fail();
        }
        return put;
    }
    int sync() override {
        errno = 0;
        if (FileBuffer::sync() != 0) {
            Fail();
        }
        return 0;
    }

public:
    // Appends range after what was put (see IFileStreamProvider::AppendRange).
    void Append(const FileRange& range) {
        sync();
        const KernelCopy copy = CopyInKernel(range, Descriptor());
        if (copy.error != 0) {
            errno = copy.error;
            Fail();
        }
        const std::string_view rest = range.bytes.substr(copy.copied);
        xsputn(rest.data(), static_cast<std::streamsize>(rest.size()));
    }

private:
    [[noreturn]] void Fail() const {
        ThrowFileFailure("Unable to write", shown, errno != 0 ? errno : EIO);
    }

    fs::path shown;
};

// The slot of a stream's pointer words in which a WriteStream keeps its buffer: set on the
// transaction's own streams only, so that AppendRange tells them from any other.
int WriteBufferSlot() {
    static const int slot = std::ios_base::xalloc();
    return slot;
}

class WriteStream : public std::ostream {
public:
    WriteStream(int fd, fs::path shown) : std::ostream(nullptr), buffer(fd, std::move(shown)) {
        rdbuf(&buffer);
        exceptions(std::ios_base::failbit | std::ios_base::badbit);
        pword(WriteBufferSlot()) = &buffer;
    }

private:
    WriteBuffer buffer;
};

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

// ".<attempt>" for a name tried again, else nothing.
std::string AttemptSuffix(unsigned short attempt) {
    return attempt == 0 ? std::string() : "." + std::to_string(attempt);
}

int MakeDirectoryAt(int dirFd, const std::string& name) {
    return mkdirat(dirFd, name.c_str(), 0777) == 0 ? 0 : errno;
}

bool Exists(const fs::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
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
    : noBackup(noBackup), dryRun(dryRun), timeStamp(boost::posix_time::to_iso_string(now)) {
    clock_gettime(CLOCK_REALTIME, &startedAt);
}

MigrationTransaction::~MigrationTransaction() {
    if (dryRun) {
        return;
    }
    for (const auto& staged : stagedFiles) {
        const Entry& entry = staged.second;
        if (!entry.final && entry.kind == Kind::Write) {
            unlinkat(TempDirFd(entry), TempName(entry).c_str(), 0);
        }
    }
    for (const auto& plan : dirPlans) {
        if (!plan.second.standIn.empty() && !plan.second.standInGone) {
            rmdir(plan.second.standIn.c_str());
        }
    }
    if (!committed) {
        RemoveCreatedDirectories();
    }
}

void MigrationTransaction::StageRemoval(const fs::path& path) {
    const fs::path dir = path.parent_path();
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    DirPlan* plan = PlanFor(dir, path, "Unable to back up");
    stagedRemovals.push_back(Removal{path, plan});
}

void MigrationTransaction::StageRename(const fs::path& from, const fs::path& to) {
    Stage(to, Kind::Rename).entry->source = from;
}

void MigrationTransaction::StageEmptyFile(const fs::path& path) {
    Stage(path, Kind::Empty);
}

void MigrationTransaction::CreateDirectories(const fs::path& dir) {
    const std::vector<fs::path> missing = MissingDirectories(dir);
    if (missing.empty()) {
        return;
    }
    const std::string what = "Unable to create directory";
    if (dryRun) {
        const int error = DryRunDirectoryError(missing.front().parent_path());
        if (error != 0) {
            ThrowFileFailure(what, missing.front(), error);
        }
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        dryRunDirectories.insert(missing.begin(), missing.end());
        return;
    }
    const fs::path existing = missing.front().parent_path();
    const UniqueFd parent(
        open(existing.empty() ? "." : existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.Valid()) {
        ThrowFileFailure(what, missing.front(), errno);
    }
    const std::string top = missing.front().filename().string();
    const int error = missing.size() == 1 ? MakeDirectoryAt(parent.Get(), top)
                                          : MakeChainAt(parent.Get(), existing, missing);
    if (error == EEXIST && Exists(missing.front())) {  // made meanwhile by another caller
        CreateDirectories(dir);
        return;
    }
    if (error != 0) {
        ThrowFileFailure(what, missing.front(), error);
    }
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    createdDirectories.insert(createdDirectories.end(), missing.begin(), missing.end());
}

// A chain of new directories is made in a stand-in beside its top, each inside the one before it
// (never through a link put there), and appears whole with one rename: a killed run leaves no
// part of it at its name (a new profile stays new). Returns 0 or the errno; EEXIST when the top
// was made meanwhile.
int MigrationTransaction::MakeChainAt(int parentFd, const fs::path& existing,
                                      const std::vector<fs::path>& missing) const {
    const std::string top = missing.front().filename().string();
    const std::string building = top + ".tmp." + timeStamp;
    int error = MakeDirectoryAt(parentFd, building);
    if (error != 0) {
        return error;
    }
    std::vector<fs::path> made = {existing / building};
    UniqueFd at(OpenDirectoryAt(parentFd, building.c_str()));
    for (std::size_t i = 1; i < missing.size() && error == 0; ++i) {
        const std::string name = missing[i].filename().string();
        error = at.Valid() ? MakeDirectoryAt(at.Get(), name) : errno;
        if (error == 0) {
            made.push_back(made.back() / name);
            at = UniqueFd(OpenDirectoryAt(at.Get(), name.c_str()));
        }
    }
    if (error == 0) {
        error = RenameIfAbsentAt(parentFd, building.c_str(), parentFd, top.c_str());
    }
    if (error != 0) {
        for (auto created = made.rbegin(); created != made.rend(); ++created) {
            rmdir(created->c_str());
        }
    }
    return error;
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
    for (auto dir = createdDirectories.rbegin(); dir != createdDirectories.rend(); ++dir) {
        rmdir(dir->c_str());
    }
}

std::unique_ptr<std::istream> MigrationTransaction::OpenRead(const fs::path& path) {
    const int fd = FileBuffer::Open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        throw OpenError(path.string(), FileFailure("Unable to open for reading", path, error),
                        error);
    }
    try {
        return std::make_unique<ReadStream>(fd);
    } catch (...) {
        close(fd);
        throw;
    }
}

std::unique_ptr<std::ostream> MigrationTransaction::OpenWrite(const fs::path& path) {
    const std::string what = "Unable to open for writing";
    if (dryRun) {
        Stage(path, Kind::Write);
        return std::make_unique<DiscardingStream>();
    }
    const Staged staged = Stage(path, Kind::Write);
    if (!staged.isNew) {
        unlinkat(TempDirFd(*staged.entry), TempName(*staged.entry).c_str(), 0);
    }
    int fd = -1;
    {
        const CreatorGate::Pass pass(staged.entry->plan->creators);
        fd = OpenTemporary(*staged.entry);
    }
    if (fd >= 0 && !staged.entry->inStandIn) {
        const int error =
            TakeModeOf(TempDirFd(*staged.entry), staged.entry->target.filename().string(), fd);
        if (error != 0) {
            close(fd);
            unlinkat(TempDirFd(*staged.entry), TempName(*staged.entry).c_str(), 0);
            fd = -1;
            errno = error;
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (staged.isNew) {
            std::lock_guard<std::mutex> lock(stagedFilesMutex);
            stagedFiles.erase(path.native());
        }
        ThrowFileFailure(what, path, error);
    }
    try {
        return std::make_unique<WriteStream>(fd, path);
    } catch (...) {
        close(fd);
        throw;
    }
}

void MigrationTransaction::AppendRange(std::ostream& stream, const FileRange& range) {
    void* const buffer = stream.pword(WriteBufferSlot());
    if (buffer == nullptr) {
        IFileStreamProvider::AppendRange(stream, range);
        return;
    }
    static_cast<WriteBuffer*>(buffer)->Append(range);
}

// Creates the entry's temporary file, never opening one that exists: a name taken in the
// stand-in moves the entry beside its target, a name taken there gets ".<n>" after it. Returns
// the descriptor, or -1 with errno set.
int MigrationTransaction::OpenTemporary(Entry& entry) {
    if (entry.inStandIn) {
        const int fd = openat(entry.plan->standInFd.Get(), entry.target.filename().c_str(),
                              kCreateFlags, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        entry.inStandIn = false;
    }
    const std::string base = entry.target.filename().string() + ".tmp." + timeStamp;
    for (unsigned short attempt = entry.attempt; attempt < kMostAttempts; ++attempt) {
        const std::string name = base + AttemptSuffix(attempt);
        const int fd = openat(TempDirFd(entry), name.c_str(), kCreateFlags, 0666);
        if (fd >= 0 && attempt != entry.attempt) {
            std::lock_guard<std::mutex> lock(stagedFilesMutex);
            entry.attempt = attempt;
        }
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The entry is made before its file is opened, so that one short hold of the mutex finds the
// plan and records the entry: its node is allocated before the mutex is taken. An entry made
// final by an earlier Commit is staged anew, beside its target.
MigrationTransaction::Staged MigrationTransaction::Stage(const fs::path& path, Kind kind) {
    decltype(stagedFiles) single;
    single.try_emplace(path.native(), Entry{path});
    auto node = single.extract(single.begin());
    node.mapped().kind = kind;
    const fs::path dir = path.parent_path();
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    DirPlan* plan =
        kind == Kind::Write ? PlanFor(dir, path, "Unable to open for writing") : nullptr;
    if (plan != nullptr && dryRun && !plan->writable) {
        CheckDryRunWritable(*plan, path);
    }
    const auto inserted = stagedFiles.insert(std::move(node));
    Entry& entry = inserted.position->second;
    if (inserted.inserted) {
        entry.plan = plan;
        entry.inStandIn = plan != nullptr && plan->standInFd.Valid() && !plan->standInGone;
    } else if (entry.final) {
        entry.final = false;
        entry.inStandIn = false;
        entry.attempt = 0;
    }
    return Staged{&entry, inserted.inserted};
}

void MigrationTransaction::CommitAfter(const fs::path& later, const fs::path& earlier) {
    if (dryRun) {  // makes nothing final, in no order
        return;
    }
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
    int dirFd = -1;
    std::string temp;
    {
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        const auto staged = stagedFiles.find(path.native());
        if (staged == stagedFiles.end() || staged->second.final) {
            return;
        }
        if (!dryRun && staged->second.kind == Kind::Write) {
            dirFd = TempDirFd(staged->second);
            temp = TempName(staged->second);
        }
        Unlink(staged->second);
        stagedFiles.erase(staged);
    }
    if (dirFd >= 0) {
        unlinkat(dirFd, temp.c_str(), 0);
    }
}

// Decided once per directory, by the first file staged in it: the directory is opened without
// following a link, and one that is empty then gets a stand-in. Called with stagedFilesMutex
// held; throws when the directory cannot be opened (a symbolic link: TargetFault).
MigrationTransaction::DirPlan* MigrationTransaction::PlanFor(const fs::path& dir,
                                                             const fs::path& file,
                                                             const std::string& what) {
    const auto found = dirPlans.try_emplace(dir.native());
    DirPlan& plan = found.first->second;
    if (!found.second) {
        return &plan;
    }
    plan.dir = dir;
    if (dryRun && dryRunDirectories.count(dir) != 0) {
        plan.writable = true;
        return &plan;
    }
    plan.fd.Reset(OpenDirectoryAt(AT_FDCWD, dir.empty() ? "." : dir.c_str()));
    if (!plan.fd.Valid()) {
        const int error = errno;
        dirPlans.erase(found.first);
        struct stat status;
        if (lstat(dir.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            throw TargetFault("Unable to write into " + Printable(dir.string()) +
                                  ": it is a symbolic link, which is not followed",
                              dir, error);
        }
        ThrowFileFailure(what, file, error);
    }
    if (dryRun) {
        return &plan;
    }
    const fs::path standIn = WithSuffix(dir, ".tmp." + timeStamp);
    if (!dir.empty()) {
        plan.standInFd = MakeStagingDirectory(plan.fd.Get(), dir, standIn);
        if (plan.standInFd.Valid()) {
            plan.standIn = standIn;
            plan.swappable = true;
        }
    }
    return &plan;
}

// A dry run creates no file, so it asks once per directory whether it could. Called with
// stagedFilesMutex held; throws as OpenWrite would.
void MigrationTransaction::CheckDryRunWritable(DirPlan& plan, const fs::path& file) const {
    if (faccessat(plan.fd.Get(), ".", W_OK, 0) != 0) {
        ThrowFileFailure("Unable to open for writing", file, errno);
    }
    plan.writable = true;
}

namespace {

// The descriptor of the directory at the plan's name now: its stand-in's once swapped.
template <typename Plan>
int CurrentFd(const Plan& plan) {
    return plan.swapped ? plan.standInFd.Get() : plan.fd.Get();
}

}  // namespace

std::string MigrationTransaction::TempName(const Entry& entry) const {
    std::string name = entry.target.filename().string();
    if (!entry.inStandIn) {
        name += ".tmp." + timeStamp + AttemptSuffix(entry.attempt);
    }
    return name;
}

int MigrationTransaction::TempDirFd(const Entry& entry) const {
    return entry.inStandIn ? entry.plan->standInFd.Get() : CurrentFd(*entry.plan);
}

std::string MigrationTransaction::BackupName(const fs::path& target, unsigned short attempt) const {
    return target.filename().string() + ".bak." + timeStamp + AttemptSuffix(attempt);
}

void MigrationTransaction::Commit() {
    if (dryRun) {
        CountDryRunBackups();
        SweepWrittenDirectories();
        committed = true;
        return;
    }
    try {
        CommitFiles();
        CommitRemovals();
    } catch (const std::exception& failure) {
        std::vector<fs::path> notPutBack = UndoCommitSteps();
        if (!notPutBack.empty()) {
            throw RollbackFailure(failure.what(), std::move(notPutBack), ".bak." + timeStamp);
        }
        throw;
    }
    FinishSwaps();
    FinishCommit();
    committed = true;
    SweepWrittenDirectories();
}

// A stand-in takes its directory's place once every file it holds may become final: each one's
// earlier file is final or in the same stand-in. The directory must still be empty and every
// file still there; a file system that cannot swap leaves the files to be moved one by one.
void MigrationTransaction::SwapDirectories() {
    std::map<DirPlan*, std::vector<Entry*>> byPlan;
    for (auto& staged : stagedFiles) {
        if (!staged.second.final && staged.second.inStandIn) {
            byPlan[staged.second.plan].push_back(&staged.second);
        }
    }
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& planEntries : byPlan) {
            DirPlan& plan = *planEntries.first;
            const std::vector<Entry*>& entries = planEntries.second;
            const bool ready = std::all_of(entries.begin(), entries.end(), [&](const Entry* e) {
                return e->before == nullptr || e->before->final || e->before->plan == &plan;
            });
            if (!plan.swappable || plan.swapped || !ready) {
                continue;
            }
            if (CountEntries(plan.standInFd.Get()) != static_cast<long>(entries.size())) {
                for (const Entry* entry : entries) {
                    struct stat status;
                    if (fstatat(plan.standInFd.Get(), entry->target.filename().c_str(), &status,
                                AT_SYMLINK_NOFOLLOW) != 0) {
                        throw Exception(FileFailure("Unable to replace", entry->target, ENOENT));
                    }
                }
                plan.swappable = false;  // something else in there: file by file
                continue;
            }
            const int error = IsEmptyDirectory(plan.fd.Get())
                                  ? ExchangeDirectories(plan.standIn, plan.dir)
                                  : EINVAL;
            if (error == EINVAL || error == ENOSYS || error == EXDEV) {
                plan.swappable = false;
                continue;
            }
            if (error != 0) {
                throw Exception(FileFailure("Unable to replace", plan.dir, error));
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
// of their files, go; later writes are staged beside their targets, in the directory now at
// each plan's name.
void MigrationTransaction::FinishSwaps() {
    for (auto& entry : dirPlans) {
        DirPlan& plan = entry.second;
        if (!plan.standIn.empty() && !plan.standInGone) {
            if (plan.swapped) {
                plan.fd = std::move(plan.standInFd);
            }
            plan.standInFd.Reset();
            rmdir(plan.standIn.c_str());
            plan.standInGone = true;
        }
        plan.swapped = false;
    }
    swappedPlans.clear();
}

// Payload steps come first, so that the files tied after them may be swapped in with their
// stand-ins; each thread then takes a contiguous share of the chains; the first failure stops
// them all.
void MigrationTransaction::CommitFiles() {
    CommitPayloadSteps();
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

// The payload steps at the heads of chains, along each chain as far as they go; there are few.
void MigrationTransaction::CommitPayloadSteps() {
    pendingSteps.emplace_back();
    std::string error;
    for (auto& staged : stagedFiles) {
        Entry* entry = &staged.second;
        if (entry->before != nullptr && !entry->before->final) {
            continue;
        }
        for (; entry != nullptr && entry->kind != Kind::Write; entry = entry->then) {
            if (!entry->final && !CommitOne(*entry, pendingSteps.back(), error)) {
                throw Exception(error);
            }
        }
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

bool MigrationTransaction::CommitOne(Entry& entry, Steps& steps, std::string& error) const {
    const bool done = entry.kind == Kind::Write ? CommitWrite(entry, steps, error)
                                                : CommitPayload(entry, steps, error);
    entry.final = done;
    return done;
}

// One system call for a target that does not exist yet, the common case. An existing target
// first gets its backup name as a second name, so that the rename over it leaves no moment
// without it.
bool MigrationTransaction::CommitWrite(Entry& entry, Steps& steps, std::string& error) const {
    const std::string name = entry.target.filename().string();
    const std::string temp = TempName(entry);
    const int tempDir = TempDirFd(entry);
    const int dirFd = CurrentFd(*entry.plan);
    const int created = RenameIfAbsentAt(tempDir, temp.c_str(), dirFd, name.c_str());
    if (created == 0) {
        steps.push_back(CommitStep{&entry.target, entry.plan, &entry, CommitStep::Did::Created, 0});
        return true;
    }
    if (created != EEXIST) {
        error = FileFailure("Unable to replace", entry.target, created);
        return false;
    }
    unsigned short backup = 0;
    if (!BackUp(dirFd, entry.target, false, backup, error)) {
        return false;
    }
    steps.push_back(
        CommitStep{&entry.target, entry.plan, &entry, CommitStep::Did::BackedUp, backup});
    if (renameat(tempDir, temp.c_str(), dirFd, name.c_str()) != 0) {
        error = FileFailure("Unable to replace", entry.target, errno);
        return false;
    }
    steps.back().did = CommitStep::Did::Replaced;
    return true;
}

// A payload file that exists by now where an empty one was to be made needs nothing more.
bool MigrationTransaction::CommitPayload(Entry& entry, Steps& steps, std::string& error) const {
    if (entry.kind == Kind::Rename) {
        const int result =
            RenameIfAbsentAt(AT_FDCWD, entry.source.c_str(), AT_FDCWD, entry.target.c_str());
        if (result != 0) {
            error = FileFailure("Unable to rename", entry.source, result);
            return false;
        }
        steps.push_back(CommitStep{&entry.target, nullptr, &entry, CommitStep::Did::Renamed, 0});
        return true;
    }
    const int result = CreateEmptyFile(entry.target);
    if (result == EEXIST) {
        return true;
    }
    if (result != 0) {
        error = FileFailure("Unable to create", entry.target, result);
        return false;
    }
    steps.push_back(CommitStep{&entry.target, nullptr, &entry, CommitStep::Did::Emptied, 0});
    return true;
}

// Gives target its backup name: a second name (byRename false) or its only one. A name that is
// taken gets ".<n>" after it; attempt tells which was used.
bool MigrationTransaction::BackUp(int dirFd, const fs::path& target, bool byRename,
                                  unsigned short& attempt, std::string& error) const {
    const std::string name = target.filename().string();
    for (attempt = 0; attempt < kMostAttempts; ++attempt) {
        const std::string backup = BackupName(target, attempt);
        const int result = byRename ? RenameIfAbsentAt(dirFd, name.c_str(), dirFd, backup.c_str())
                                    : KeepCopyAt(dirFd, name.c_str(), backup.c_str());
        if (result == 0) {
            return true;
        }
        if (result != EEXIST) {
            error = FileFailure("Unable to back up", target, result);
            return false;
        }
    }
    error = FileFailure("Unable to back up", target, EEXIST);
    return false;
}

// A removal is a rename to the backup name, undone like any replaced target.
void MigrationTransaction::CommitRemovals() {
    pendingSteps.emplace_back();
    for (std::size_t i = removalsMade; i < stagedRemovals.size(); ++i) {
        Removal& removal = stagedRemovals[i];
        unsigned short backup = 0;
        std::string error;
        if (!BackUp(CurrentFd(*removal.plan), removal.path, true, backup, error)) {
            throw Exception(error);
        }
        pendingSteps.back().push_back(
            CommitStep{&removal.path, removal.plan, nullptr, CommitStep::Did::Removed, backup});
    }
}

// After a successful Commit: its steps are counted and kept, never to be undone; with noBackup
// the backups go.
void MigrationTransaction::FinishCommit() {
    for (Steps& steps : pendingSteps) {
        for (const CommitStep& step : steps) {
            switch (step.did) {
                case CommitStep::Did::Replaced:
                case CommitStep::Did::Removed:
                    if (noBackup) {
                        unlinkat(CurrentFd(*step.plan),
                                 BackupName(*step.target, step.backup).c_str(), 0);
                    } else {
                        ++backedUpFiles;
                    }
                    break;
                case CommitStep::Did::Renamed:
                    payloadRenames.emplace_back(step.entry->source, *step.target);
                    break;
                case CommitStep::Did::Emptied:
                    emptyFilesCreated.push_back(*step.target);
                    break;
                default:
                    break;
            }
        }
        doneSteps.push_back(std::move(steps));
    }
    pendingSteps.clear();
    removalsMade = stagedRemovals.size();
    std::sort(payloadRenames.begin(), payloadRenames.end());
    std::sort(emptyFilesCreated.begin(), emptyFilesCreated.end());
}

// What Commit would back up and make: every staged target that exists, every staged removal and
// every payload step. The names of a directory written into are read once, not looked up one by
// one.
void MigrationTransaction::CountDryRunBackups() {
    std::unordered_map<const DirPlan*, std::unordered_set<std::string>> listed;
    const auto exists = [&listed](const DirPlan& plan, const fs::path& file) {
        const auto found = listed.try_emplace(&plan);
        if (found.second && plan.fd.Valid()) {
            std::vector<std::string> names = EntryNames(plan.fd.Get());
            found.first->second.insert(std::make_move_iterator(names.begin()),
                                       std::make_move_iterator(names.end()));
        }
        return found.first->second.count(file.filename().string()) != 0;
    };
    for (auto& staged : stagedFiles) {
        Entry& entry = staged.second;
        if (entry.final) {
            continue;
        }
        if (entry.kind == Kind::Write) {
            backedUpFiles += !noBackup && exists(*entry.plan, entry.target) ? 1 : 0;
        } else if (entry.kind == Kind::Rename) {
            payloadRenames.emplace_back(entry.source, entry.target);
        } else if (!Exists(entry.target)) {
            emptyFilesCreated.push_back(entry.target);
        }
        entry.final = true;
    }
    for (; removalsMade < stagedRemovals.size(); ++removalsMade) {
        const Removal& removal = stagedRemovals[removalsMade];
        if (!exists(*removal.plan, removal.path)) {
            throw Exception(FileFailure(noBackup ? "Unable to remove" : "Unable to back up",
                                        removal.path, ENOENT));
        }
        backedUpFiles += noBackup ? 0 : 1;
    }
    std::sort(payloadRenames.begin(), payloadRenames.end());
    std::sort(emptyFilesCreated.begin(), emptyFilesCreated.end());
}

// The directories written into, and those created (a chain's stand-in is left beside its top).
void MigrationTransaction::SweepWrittenDirectories() {
    std::set<fs::path> dirs(createdDirectories.begin(), createdDirectories.end());
    for (const auto& plan : dirPlans) {
        dirs.insert(plan.second.dir);
    }
    for (const fs::path& dir : dirs) {
        SweepLeftovers(dir, timeStamp, startedAt, !dryRun, leftovers);
    }
}

// Latest step first. A replaced target gets its old version back in one rename over the new one
// (which keeps its temporary name as a second name); a created target returns to its temporary
// name; a swapped directory is swapped back, its files returning into the stand-in. Returns the
// targets that could not be put back.
std::vector<fs::path> MigrationTransaction::UndoCommitSteps() {
    std::vector<fs::path> failed;
    for (auto steps = pendingSteps.rbegin(); steps != pendingSteps.rend(); ++steps) {
        for (auto step = steps->rbegin(); step != steps->rend(); ++step) {
            if (!UndoStep(*step)) {
                failed.push_back(*step->target);
            }
        }
    }
    pendingSteps.clear();
    for (auto plan = swappedPlans.rbegin(); plan != swappedPlans.rend(); ++plan) {
        const bool back = ExchangeDirectories((*plan)->standIn, (*plan)->dir) == 0;
        for (auto& staged : stagedFiles) {
            Entry& entry = staged.second;
            if (entry.plan == *plan && entry.inStandIn && entry.final) {
                entry.final = !back;
                if (!back) {
                    failed.push_back(entry.target);
                }
            }
        }
        (*plan)->swapped = !back;
    }
    swappedPlans.clear();
    return failed;
}

bool MigrationTransaction::UndoStep(const CommitStep& step) {
    const std::string name = step.target->filename().string();
    const int dirFd = step.plan != nullptr ? CurrentFd(*step.plan) : AT_FDCWD;
    const std::string backup = BackupName(*step.target, step.backup);
    if (step.entry != nullptr) {
        step.entry->final = false;
    }
    switch (step.did) {
        case CommitStep::Did::Created:
            return RenameIfAbsentAt(dirFd, name.c_str(), TempDirFd(*step.entry),
                                    TempName(*step.entry).c_str()) == 0 ||
                   unlinkat(dirFd, name.c_str(), 0) == 0;
        case CommitStep::Did::BackedUp:
            unlinkat(dirFd, backup.c_str(), 0);
            return true;
        case CommitStep::Did::Replaced:
            linkat(dirFd, name.c_str(), TempDirFd(*step.entry), TempName(*step.entry).c_str(), 0);
            return renameat(dirFd, backup.c_str(), dirFd, name.c_str()) == 0;
        case CommitStep::Did::Removed:
            return RenameIfAbsentAt(dirFd, backup.c_str(), dirFd, name.c_str()) == 0;
        case CommitStep::Did::Renamed:
            return RenameIfAbsentAt(AT_FDCWD, step.target->c_str(), AT_FDCWD,
                                    step.entry->source.c_str()) == 0;
        case CommitStep::Did::Emptied:
            return unlink(step.target->c_str()) == 0;
    }
    return false;
}

fs::path MigrationTransaction::MakeTempPath(const fs::path& path) const {
    std::lock_guard<std::mutex> lock(stagedFilesMutex);
    const auto staged = stagedFiles.find(path.native());
    if (staged != stagedFiles.end() && staged->second.plan != nullptr) {
        const Entry& entry = staged->second;
        return (entry.inStandIn ? entry.plan->standIn : path.parent_path()) / TempName(entry);
    }
    const auto plan = dirPlans.find(path.parent_path().native());
    if (plan != dirPlans.end() && !plan->second.standIn.empty() && !plan->second.standInGone) {
        return plan->second.standIn / path.filename();
    }
    return WithSuffix(path, ".tmp." + timeStamp);
}

fs::path MigrationTransaction::MakeBackupPath(const fs::path& path) const {
    return WithSuffix(path, ".bak." + timeStamp);
}
