#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

#include "pipeline/MoveSettings.h"
#include "pipeline/Progress.h"
#include "store/Reporter.h"

// What one migration is asked to do, as the command line gives it; empty names and directories
// were not given.
struct MigrationSettings {
    std::string sourceName;
    boost::filesystem::path sourceDir;
    std::string targetName;
    boost::filesystem::path targetDir;
    bool noBackup = false;
    bool verbose = false;  // a "Moved ..." line per torrent
    bool dryRun = false;   // every check and line, but nothing written
    bool force = false;    // write even while a client uses a directory
    MoveSettings move;     // paths mapped, data checked, a part of the source, the report
};

// One migration: resolves both sides, reports the "Source: " and "Target: " lines, refuses a side
// that a running client uses (unless force; a dry run only warns), exports from the source,
// imports into the target through one transaction, commits it and reports the summary. Between
// the two the torrents go through a move's stage (pipeline/MoveRun.h). Every line goes to
// report; progress shows the reading, the moving and the commit. While it writes it holds the
// target's lock (see TargetLock.h; a dry run takes none). Returns the exit status: 0 when every
// torrent was moved, 2 when at least one was skipped. Every failure is thrown; nothing is
// committed then, and the target is as it was, unless the failure is a RollbackFailure (a commit
// that could not be taken back whole). What a store throws about its side is a SideError
// ("source: ..." or "target: ..."), unless it is a FileError, which names its file itself.
//
// On success it leaves what it built allocated (the decoded source, the transaction's records):
// freeing them would only delay the end, so the caller is to end the process right after.
int RunMigration(const MigrationSettings& settings, Reporter& report, Progress& progress);
