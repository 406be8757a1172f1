#pragma once

#include <string>
#include <vector>

#include "io/MigrationTransaction.h"

// What a committed transaction did besides writing the target's files, as the run reports it.

// The end of the summary line: "; renamed 3 partial files, created 1 empty file" for payload
// steps and "; removed 1581 temporary files of an interrupted run" for leftovers, each part only
// when there is something to say; a dry run says "would rename", "create" and "would remove".
std::string TransactionSummary(const MigrationTransaction& transaction, bool dryRun);

// One line per thing a dry run would do besides writing the target's files: "Would rename
// <from> to <to>", "Would create empty file <path>", "Would remove <path>, left by an
// interrupted run"; paths shown on one line.
std::vector<std::string> DryRunSteps(const MigrationTransaction& transaction);
