/*
 * Prints the lines of a run on two streams and keeps the counts behind its closing summary. Moved
 * and Skipped first count under the mutex, then release it and print through Write, which takes
 * the same mutex for one line. Another thread's line or count can therefore fall between the two
 * steps. Note only counts; its texts wait until Summary prints them ahead of the totals.
 */
#include "store/Reporter.h"

#include <algorithm>

#include "common/Printable.h"

namespace {

// "<name> (<id>)", "<id>", "<name>" or "a torrent", as much as is known.
std::string TorrentLabel(const std::string& id, const std::string& name) {
    if (name.empty()) {
        return id.empty() ? "a torrent" : Printable(id);
    }
    return id.empty() ? Printable(name) : Printable(name) + " (" + Printable(id) + ")";
}

// "1 torrent", "2 torrents".
std::string Count(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string SummaryLine(const Reporter::Totals& totals, std::uint64_t backedUp, bool dryRun) {
    std::string line = (dryRun ? "Would move " : "Moved ") + Count(totals.moved, "torrent") + " (" +
                       Count(totals.magnets, "magnet") + "), " + (dryRun ? "skip " : "skipped ") +
                       std::to_string(totals.skipped) + "; " +
                       (dryRun ? "back up " : "backed up ") + Count(backedUp, "file");
    if (totals.needVerify != 0) {
        // The dry-run wording fits any number, while the real one agrees with it: "1 needs" but "2
        // need".
        line += "; " + std::to_string(totals.needVerify) +
                (dryRun                   ? " would need"
                 : totals.needVerify == 1 ? " needs"
                                          : " need") +
                " \"Verify Local Data\"";
    }
    return line;
}

}  // namespace

Reporter::Reporter(std::ostream& out, std::ostream& err, bool verbose)
    : out(out), err(err), verbose(verbose) {}

void Reporter::Print(const std::string& line) {
    Write(out, line);
}

void Reporter::Warning(const std::string& text) {
    Write(err, "Warning: " + text);
}

void Reporter::Error(const std::string& text) {
    Write(err, "Error: " + text);
}

void Reporter::Moved(const Box& box) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.moved;
        // Both tallies are parts of moved and independent of each other: one box without metainfo
        // and with unknown completion raises all three.
        totals.magnets += box.metainfo.empty() ? 1 : 0;
        totals.needVerify += box.completionUnknown ? 1 : 0;
    }
    // The lock's block has ended by here: Write locks the same std::mutex, which is not recursive,
    // so printing while holding it would deadlock.
    if (verbose) {
        Write(out, "Moved " + TorrentLabel(box.infoHash, box.name));
    }
}

void Reporter::Skipped(const std::string& id, const std::string& name, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.skipped;
    }
    Write(out, "Skipped " + TorrentLabel(id, name) + ": " + Printable(reason));
}

void Reporter::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only an identical text raises an existing count, so the wording of a note is its key.
    const auto found = std::find_if(notes.begin(), notes.end(),
                                    [&](const auto& note) { return note.first == text; });
    if (found == notes.end()) {
        notes.emplace_back(text, 1);
    } else {
        ++found->second;
    }
}

Reporter::Totals Reporter::GetTotals() const {
    std::lock_guard<std::mutex> lock(mutex);
    return totals;
}

void Reporter::Summary(std::uint64_t backedUp, bool dryRun, const std::string& more) {
    std::vector<std::pair<std::string, std::uint64_t>> counted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Printing from a copy leaves the mutex free for Write; a note counted after the copy is
        // not printed by this call.
        counted = notes;
    }
    for (const auto& [text, count] : counted) {
        Write(out, "Note: " + Printable(text) + ": " + Count(count, "torrent"));
    }
    Write(out, SummaryLine(GetTotals(), backedUp, dryRun) + more);
}

void Reporter::Write(std::ostream& stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    stream << (line + "\n") << std::flush;
}
