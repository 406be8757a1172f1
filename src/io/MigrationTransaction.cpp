#include "io/MigrationTransaction.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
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

}  // namespace

MigrationTransaction::MigrationTransaction(bool noBackup)
    : MigrationTransaction(noBackup, boost::posix_time::microsec_clock::local_time()) {}

MigrationTransaction::MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now)
    : noBackup(noBackup), timeStamp(boost::posix_time::to_iso_string(now)) {}

MigrationTransaction::~MigrationTransaction() {
    UndoCommitSteps();
    boost::system::error_code ignored;
    for (const auto& target : stagedFiles) {
        fs::remove(MakeTempPath(target), ignored);
    }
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
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        stagedFiles.insert(path);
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
    {
        std::lock_guard<std::mutex> lock(stagedFilesMutex);
        stagedFiles.erase(path);
    }
    fs::remove(MakeTempPath(path), ignored);
}

// A path leaves stagedFiles only once it is final, so a failed Commit leaves the failing path and
// those after it staged, and commitSteps says how to undo the paths before it.
void MigrationTransaction::Commit() {
    commitSteps.reserve(commitSteps.size() + stagedFiles.size());
    while (!stagedFiles.empty()) {
        CommitOne(*stagedFiles.begin());
        stagedFiles.erase(stagedFiles.begin());
    }
    commitSteps.clear();
}

void MigrationTransaction::CommitOne(const fs::path& target) {
    CommitStep step{target, fs::exists(target)};
    if (step.backedUp) {
        fs::rename(target, MakeBackupPath(target));
        commitSteps.push_back(std::move(step));
        fs::rename(MakeTempPath(target), target);
    } else {
        fs::rename(MakeTempPath(target), target);
        commitSteps.push_back(std::move(step));
    }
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
