#include "io/MigrationTransaction.h"

#include "common/Exception.h"

MigrationTransaction::MigrationTransaction(bool noBackup) : noBackup(noBackup) {}
MigrationTransaction::MigrationTransaction(bool noBackup, const boost::posix_time::ptime&)
    : noBackup(noBackup) {}
MigrationTransaction::~MigrationTransaction() = default;
std::unique_ptr<std::istream> MigrationTransaction::OpenRead(const boost::filesystem::path&) {
    throw Exception("Not implemented");
}
std::unique_ptr<std::ostream> MigrationTransaction::OpenWrite(const boost::filesystem::path&) {
    throw Exception("Not implemented");
}
void MigrationTransaction::Discard(const boost::filesystem::path&) {}
void MigrationTransaction::Commit() { throw Exception("Not implemented"); }
boost::filesystem::path MigrationTransaction::MakeTempPath(const boost::filesystem::path& p) const {
    return p;
}
boost::filesystem::path MigrationTransaction::MakeBackupPath(
    const boost::filesystem::path& p) const {
    return p;
}
