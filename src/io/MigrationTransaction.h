#pragma once

#include "io/IFileStreamProvider.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <mutex>
#include <set>
#include <string>

// The file provider of one migration. Reads go straight to the file. Writes are staged in
// "<target>.tmp.<stamp>" until Commit, which moves an existing target to "<target>.bak.<stamp>"
// and the temporary file onto the target; destroying the transaction without a successful
// Commit removes the temporary files and puts back any target that Commit had moved aside. With
// noBackup every write goes straight to its target and nothing is staged, backed up or undone.
// OpenRead, OpenWrite and Discard are thread-safe; Commit and the destructor must run alone, after
// every stream from OpenWrite has been destroyed.
class MigrationTransaction : public IFileStreamProvider {
public:
    explicit MigrationTransaction(bool noBackup);
    // As above, with the stamp taken from the given local time (for tests).
    MigrationTransaction(bool noBackup, const boost::posix_time::ptime& now);
    ~MigrationTransaction() override;

    MigrationTransaction(const MigrationTransaction&) = delete;
    MigrationTransaction& operator=(const MigrationTransaction&) = delete;

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override;
    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override;
    void Discard(const boost::filesystem::path& path) override;

    // Throws boost::filesystem::filesystem_error at the first rename that fails; the destructor
    // then rolls back.
    void Commit();

    boost::filesystem::path MakeTempPath(const boost::filesystem::path& path) const;
    boost::filesystem::path MakeBackupPath(const boost::filesystem::path& path) const;
    const std::string& TimeStamp() const { return timeStamp; }

private:
    bool noBackup;
    std::string timeStamp;
    std::set<boost::filesystem::path> stagedFiles;
    std::mutex stagedFilesMutex;
};
