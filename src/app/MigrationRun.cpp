#include "app/MigrationRun.h"

#include <iostream>

#include "app/ResolveStore.h"
#include "io/MigrationTransaction.h"

namespace {

// The directory in double quotes, with '&' before every '"' and '&' inside it.
std::string QuoteDirectory(const boost::filesystem::path& dir) {
    std::string quoted = "\"";
    for (char c : dir.string()) {
        if (c == '"' || c == '&') {
            quoted += '&';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void RunMigration(std::string sourceName, boost::filesystem::path sourceDir, std::string targetName,
                  boost::filesystem::path targetDir, bool noBackup) {
    StoreFactory factory;
    auto sourceStore = ResolveStore(factory, "source", sourceName, sourceDir);
    auto targetStore = ResolveStore(factory, "target", targetName, targetDir);

    std::cout << "Source: " << sourceName << " (" << QuoteDirectory(sourceDir) << ")" << std::endl;
    std::cout << "Target: " << targetName << " (" << QuoteDirectory(targetDir) << ")" << std::endl;

    MigrationTransaction transaction(noBackup);
    auto boxes = sourceStore->ExportBoxes(sourceDir, transaction);
    ImportReport report(std::cout, false);
    targetStore->ImportBoxes(targetDir, std::move(boxes), transaction, report);
    transaction.Commit();
}
