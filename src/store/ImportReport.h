#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "model/Box.h"

// The tally of one import and the lines it prints as it goes: "Skipped <name> (<id>): <reason>"
// for every torrent left out and, when verbose, "Moved <name> (<id>)" for every torrent written
// (name and id left out when unknown, control bytes escaped). Thread-safe: workers report at
// once, each line is written whole. The stream must outlive the report.
class ImportReport {
public:
    struct Totals {
        std::uint64_t moved = 0;
        std::uint64_t magnets = 0;     // of moved: torrents without metadata
        std::uint64_t needVerify = 0;  // of moved: completion unknown, to be verified by the user
        std::uint64_t skipped = 0;
    };

    ImportReport(std::ostream& out, bool verbose);

    ImportReport(const ImportReport&) = delete;
    ImportReport& operator=(const ImportReport&) = delete;

    void Moved(const Box& box);
    void Skipped(const std::string& id, const std::string& name, const std::string& reason);

    Totals GetTotals() const;

    // The line that ends a run: "Moved 3 torrents (1 magnet), skipped 1; backed up 2 files",
    // followed by "; 2 need \"Verify Local Data\"" when any do. A dry run says what it would do:
    // "Would move 3 torrents (1 magnet), skip 1; back up 2 files; 2 would need ...".
    static std::string SummaryLine(const Totals& totals, std::uint64_t backedUp, bool dryRun);

private:
    void PrintLine(const std::string& line);

    std::ostream& out;
    const bool verbose;
    mutable std::mutex mutex;
    Totals totals;  // guarded by mutex
};
