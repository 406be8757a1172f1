#include "app/MigrationRun.h"

#include <memory>

#include "app/ResolveStore.h"
#include "app/RunningClients.h"
#include "app/SideError.h"
#include "common/Exception.h"
#include "common/FileError.h"
#include "common/Printable.h"
#include "io/MigrationTransaction.h"
#include "io/TargetLock.h"
#include "io/TransactionSummary.h"
#include "pipeline/MoveRun.h"
#include "pipeline/MoveTarget.h"

namespace {

// The directory in double quotes, with '&' before every '"' and '&' inside it.
std::string QuoteDirectory(const boost::filesystem::path& dir) {
    std::string quoted = "\"";
    for (char c : Printable(dir.string())) {
        if (c == '"' || c == '&') {
            quoted += '&';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string RunningMessage(const RunningClient& client) {
    return client.name + " is running (PID " + std::to_string(client.pid) +
           "): stop it first, or it overwrites the migrated files when it exits";
}

// Refuses to go on while a client uses either directory, unless forced; a dry run writes
// nothing and only warns.
void CheckNoClientRuns(const MigrationSettings& settings, const boost::filesystem::path& sourceDir,
                       const boost::filesystem::path& targetDir, Reporter& report) {
    for (const RunningClient& client : FindRunningClients({sourceDir, targetDir})) {
        if (!settings.force && !settings.dryRun) {
            throw Exception(RunningMessage(client));
        }
        report.Warning(RunningMessage(client));
    }
}

// Runs a store's step, naming the side in what it throws about its directory as a SideError. A
// FileError, such as a state file that cannot be decoded, names its place already and passes
// unchanged. Failures of single torrents never reach here.
template <typename Step>
auto OnSide(const std::string& side, Step step) {
    try {
        return step();
    } catch (const FileError&) {
        throw;
    } catch (const Exception& error) {
        throw SideError(side, error.what());
    }
}

// Everything one run builds, in the order it is built; destroyed in reverse, the transaction
// (which rolls back what is not committed) before the stores.
struct Migration {
    std::string sourceName, targetName;
    boost::filesystem::path sourceDir, targetDir;
    std::unique_ptr<ITorrentStateStore> source, target;
    std::unique_ptr<TargetLock> lock;  // released after the transaction has taken back its files
    std::unique_ptr<MigrationTransaction> transaction;
    ParallelImport import;
};

}  // namespace

int RunMigration(const MigrationSettings& settings, Reporter& report, Progress& progress) {
    auto run = std::make_unique<Migration>();
    MoveRun move(settings.move, report, progress, settings.dryRun, settings.verbose);
    run->sourceName = settings.sourceName;
    run->sourceDir = settings.sourceDir;
    run->targetName = settings.targetName;
    run->targetDir = settings.targetDir;
    run->source = ResolveStore("source", run->sourceName, run->sourceDir);
    run->target = ResolveStore("target", run->targetName, run->targetDir);

    report.Print("Source: " + run->sourceName + " (" + QuoteDirectory(run->sourceDir) + ")");
    report.Print("Target: " + run->targetName + " (" + QuoteDirectory(run->targetDir) + ")");
    CheckNoClientRuns(settings, run->sourceDir, run->targetDir, report);

    run->transaction = std::make_unique<MigrationTransaction>(settings.noBackup, settings.dryRun);
    if (!settings.dryRun) {
        run->lock = std::make_unique<TargetLock>(run->targetDir);
    }
    move.OpenReport(run->transaction->TimeStamp());
    progress.Begin("Reading the source");
    auto boxes = OnSide("source", [&] {
        return run->source->ExportBoxes(run->sourceDir, *run->transaction, report);
    });
    // ITorrentStateStore::ImportBoxes, with the move's stage before the target and its record of
    // what the target wrote.
    OnSide("target", [&] {
        const std::unique_ptr<ITorrentTarget> target =
            run->target->OpenTarget(run->targetDir, *run->transaction, report);
        MoveTarget recorded(*target, move);
        move.BeginMoving();
        run->import.Run(move.Stage(std::move(boxes)), recorded, *run->transaction, report);
        target->Finish();
    });
    move.Finish();
    progress.Begin("Committing");
    run->transaction->Commit();
    progress.End();
    move.PutReportInPlace();

    for (const std::string& line :
         settings.dryRun ? DryRunSteps(*run->transaction) : std::vector<std::string>()) {
        report.Print(line);
    }
    report.Summary(run->transaction->BackedUpFiles(), settings.dryRun,
                   TransactionSummary(*run->transaction, settings.dryRun));
    static_cast<void>(run.release());  // deliberately: see the header
    return report.GetTotals().skipped == 0 ? 0 : 2;
}
