/*
 * Counts outcomes and prints them under one mutex, which guards both the totals and the stream.
 * Moved and Skipped take it twice, once to count and once inside PrintLine, so lines of different
 * workers may appear in another order than they were counted. SummaryLine is static and works from
 * a copy such as GetTotals returns.
 */
#include "store/ImportReport.h"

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
    // Zero takes the plural as well: "0 torrents".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

ImportReport::ImportReport(std::ostream& out, bool verbose) : out(out), verbose(verbose) {}

void ImportReport::Moved(const Box& box) {
    {
        // The inner scope must end before PrintLine, which locks the same non-recursive mutex and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.moved;
        totals.magnets += box.metainfo.empty() ? 1 : 0;
        totals.needVerify += box.completionUnknown ? 1 : 0;
    }
    if (verbose) {
        PrintLine("Moved " + TorrentLabel(box.infoHash, box.name));
    }
}

void ImportReport::Skipped(const std::string& id, const std::string& name,
                           const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.skipped;
    }
    PrintLine("Skipped " + TorrentLabel(id, name) + ": " + Printable(reason));
}

ImportReport::Totals ImportReport::GetTotals() const {
    // Copying under the lock gives counters that belong together, never a moved without its
    // magnets.
    std::lock_guard<std::mutex> lock(mutex);
    return totals;
}

void ImportReport::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    out << (line + "\n") << std::flush;
}

std::string ImportReport::SummaryLine(const Totals& totals, std::uint64_t backedUp, bool dryRun) {
    // The four counts always appear, even when zero; the verification part is added only when
    // needed.
    std::string line = (dryRun ? "Would move " : "Moved ") + Count(totals.moved, "torrent") + " (" +
                       Count(totals.magnets, "magnet") + "), " + (dryRun ? "skip " : "skipped ") +
                       std::to_string(totals.skipped) + "; " +
                       (dryRun ? "back up " : "backed up ") + Count(backedUp, "file");
    if (totals.needVerify != 0) {
        // For one torrent this gives "; 1 needs" after a real run and "; 1 would need" after a dry
        // one.
        line += "; " + std::to_string(totals.needVerify) +
                (dryRun                   ? " would need"
                 : totals.needVerify == 1 ? " needs"
                                          : " need") +
                " \"Verify Local Data\"";
    }
    return line;
}
