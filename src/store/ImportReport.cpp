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

}  // namespace

ImportReport::ImportReport(std::ostream& out, bool verbose) : out(out), verbose(verbose) {}

void ImportReport::Moved(const Box& box) {
    {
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
    std::lock_guard<std::mutex> lock(mutex);
    return totals;
}

void ImportReport::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    out << (line + "\n") << std::flush;
}
