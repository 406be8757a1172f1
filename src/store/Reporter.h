#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/Box.h"

// Every line a migration shows the user, and the tally of its torrents. On out (standard
// output): lines as they are (the sides of the run, a source file only partly used), "Skipped
// <name> (<id>): <reason>" for every torrent left out and, when verbose, "Moved <name> (<id>)" for
// every torrent written (name and id left out when unknown, control bytes escaped), and at the end
// the notes and the summary line. On err (standard error): "Warning: <text>" and "Error: <text>".
//
// A note is something a source or a target could not carry for some torrents, such as a field the
// target cannot hold: each text is counted, and printed once before the summary line with how many
// torrents it concerns. Thread-safe: readers, writers and workers report at once, each line is
// written whole. The streams must outlive the reporter.
class Reporter {
public:
    struct Totals {
        std::uint64_t moved = 0;
        std::uint64_t magnets = 0;     // of moved: torrents without metadata
        std::uint64_t needVerify = 0;  // of moved: completion unknown, to be verified by the user
        std::uint64_t skipped = 0;
    };

    Reporter(std::ostream& out, std::ostream& err, bool verbose);

    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // line on out, at once.
    void Print(const std::string& line);
    void Warning(const std::string& text);
    void Error(const std::string& text);

    void Moved(const Box& box);
    void Skipped(const std::string& id, const std::string& name, const std::string& reason);

    // Counts one torrent for the note text ("rTorrent cannot hold per-torrent speed limits").
    void Note(const std::string& text);

    Totals GetTotals() const;

    // Prints every note as "Note: <text>: <count> torrent(s)", in the order first counted, and
    // then the line that ends a run: "Moved 3 torrents (1 magnet), skipped 1; backed up 2 files",
    // followed by "; 2 need \"Verify Local Data\"" when any do. A dry run says what it would do:
    // "Would move 3 torrents (1 magnet), skip 1; back up 2 files; 2 would need ...". more is
    // added to the end of the line.
    void Summary(std::uint64_t backedUp, bool dryRun, const std::string& more = "");

private:
    void Write(std::ostream& stream, const std::string& line);

    std::ostream& out;
    std::ostream& err;
    const bool verbose;
    mutable std::mutex mutex;
    Totals totals;                                             // guarded by mutex
    std::vector<std::pair<std::string, std::uint64_t>> notes;  // guarded by mutex
};
