#include "io/MigrationTransaction.h"

#include <fcntl.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/Exception.h"

namespace fs = boost::filesystem;

namespace {

// A binary file stream of the filesystem library, raising exceptions on failbit and badbit from
// the open on.
template <typename Stream>
std::unique_ptr<Stream> OpenBinary(const fs::path& file, std::ios_base::openmode mode) {
    auto stream = std::make_unique<Stream>();
    stream->exceptions(std::ios_base::failbit | std::ios_base::badbit);
    stream->open(file, mode | std::ios_base::binary);
    return stream;
}

fs::path WithSuffix(fs::path path, const std::string& suffix) {
    path += suffix;
    return path;
}

// A key whose byte order is the order of paths: each element followed by a NUL byte, which no
// element holds and which sorts before every other byte. Cheaper to compare than the paths.
std::string OrderKey(const fs::path& path) {
    std::string key;
    for (const fs::path& element : path) {
        key += element.native();
        key.push_back('\0');
    }
    return key;
}

// Renames from onto to unless to exists (a symbolic link counts, even a dangling one); false when
// it does. Throws filesystem_error as fs::rename does for any other failure.
bool RenameIfAbsent(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {  // those two: no support in this file system
        throw fs::filesystem_error(
            "boost::filesystem::rename", from, to,
            boost::system::error_code(errno, boost::system::system_category()));
    }
#endif
    if (fs::symlink_status(to).type() != fs::file_not_found) {
        return false;
    }
    fs::rename(from, to);
    return true;
}

}  // namespace

MigrationTransaction::MigrationTransaction(bool noBackup)
    : MigrationTransaction(noBackup, boost::posix_time::microsec_clock::local_time()) {}

MigrationTransaction::MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now)
    : noBackup(noBackup), timeStamp(boost::posix_time::to_iso_string(now)) {}

MigrationTransaction::~MigrationTransaction() {
    UndoCommitSteps();
    boost::system::error_code ignored;
    for (const auto& staged : stagedFiles) {
        fs::remove(MakeTempPath(staged.second), ignored);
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
    std::vector<fs::path> missing;
    for (fs::path parent = dir; !parent.empty() && !fs::exists(fs::symlink_status(parent));
         parent = parent.parent_path()) {
        missing.push_back(parent);
    }
    for (auto created = missing.rbegin(); created != missing.rend(); ++created) {
        boost::system::error_code error;
        if (!fs::create_directory(*created, error) && error) {
            throw Exception("Unable to create directory: " + created->string() + ": " +
                            error.message());
        }
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        createdDirectories.push_back(*created);
    }
}

// Latest first, so that a directory is empty of the ones created inside it; one that holds
// anything else stays.
void MigrationTransaction::RemoveCreatedDirectories() {
    boost::system::error_code ignored;
    for (auto dir = createdDirectories.rbegin(); dir != createdDirectories.rend(); ++dir) {
        fs::remove(*dir, ignored);
    }
}

// With backups a removal is a rename to the backup name, undone like any replaced target.
void MigrationTransaction::CommitRemovals() {
    for (const fs::path& path : stagedRemovals) {
        if (noBackup) {
            fs::remove(path);
            continue;
        }
        fs::rename(path, MakeBackupPath(path));
        commitSteps.push_back(CommitStep{path, true});
    }
    stagedRemovals.clear();
}

std::unique_ptr<std::istream> MigrationTransaction::OpenRead(const fs::path& path) {
    try {
        return OpenBinary<fs::ifstream>(path, std::ios_base::in);
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to open for reading: " + path.string());
    }
}

std::unique_ptr<std::ostream> MigrationTransaction::OpenWrite(const fs::path& path) {
    const auto mode = std::ios_base::out | std::ios_base::trunc;
    try {
        if (noBackup) {
            return OpenBinary<fs::ofstream>(path, mode);
        }
        auto stream = OpenBinary<fs::ofstream>(MakeTempPath(path), mode);
        std::string key = OrderKey(path);
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        stagedFiles.emplace(std::move(key), path);
        return stream;
    } catch (const std::exception&) {
        throw Exception("Unable to open for writing: " + path.string());
    }
}

void MigrationTransaction::Discard(const fs::path& path) {
    boost::system::error_code ignored;
    if (noBackup) {
        fs::remove(path, ignored);
        return;
    }
    const std::string key = OrderKey(path);
    {
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        stagedFiles.erase(key);
    }
    fs::remove(MakeTempPath(path), ignored);
}

// A path leaves stagedFiles only once it is final, so a failed Commit leaves the failing path and
// those after it staged, and commitSteps says how to undo the paths before it.
void MigrationTransaction::Commit() {
    commitSteps.reserve(commitSteps.size() + stagedFiles.size());
    while (!stagedFiles.empty()) {
        CommitOne(stagedFiles.begin()->second);
        stagedFiles.erase(stagedFiles.begin());
    }
    CommitRemovals();
    commitSteps.clear();
    committed = true;
}

// One system call for a target that does not exist yet, the common case.
void MigrationTransaction::CommitOne(const fs::path& target) {
    const fs::path temp = MakeTempPath(target);
    if (RenameIfAbsent(temp, target)) {
        commitSteps.push_back(CommitStep{target, false});
        return;
    }
    fs::rename(target, MakeBackupPath(target));
    commitSteps.push_back(CommitStep{target, true});
    fs::rename(temp, target);
}

// Latest step first. A backed-up target gets its backup back, whether or not its new content had
// already taken its place; a target that had no old content is removed.
void MigrationTransaction::UndoCommitSteps() {
    boost::system::error_code ignored;
    for (auto step = commitSteps.rbegin(); step != commitSteps.rend(); ++step) {
        fs::remove(step->target, ignored);
        if (step->backedUp) {
            fs::rename(MakeBackupPath(step->target), step->target, ignored);
        }
    }
}

fs::path MigrationTransaction::MakeTempPath(const fs::path& path) const {
    return WithSuffix(path, ".tmp." + timeStamp);
}

fs::path MigrationTransaction::MakeBackupPath(const fs::path& path) const {
    return WithSuffix(path, ".bak." + timeStamp);
}
