/*
 * Follows each torrent from the stage's verdict to the target's result. With a report open, Passed
 * parks the original save path and any missing-data reason in pending, and Written or NotWritten
 * takes that entry out again to build the final record, while Left, NoData and Failed record at
 * once. Without a report the counters still advance and the records are dropped. BeginMoving needs
 * the total that Stage read, and PutReportInPlace the file that Finish completed.
 */
#include "pipeline/MoveRun.h"

#include "common/Exception.h"
#include "common/Printable.h"

namespace {

const char kNoDataNote[] = "no data found at the save path (see --dry-run)";
const char kLeftNote[] = "left in the source";
// Indexes into the counter names that BeginMoving passes, so the two orders must agree.
// WrittenCounter gives the last one: 2 with the data check, 1 without it, as "checked" is then not
// in the list.
const std::size_t kRead = 0;
const std::size_t kChecked = 1;

std::string Label(const Box& box) {
    return Printable(box.name) + " (" + Printable(box.infoHash) + ")";
}

std::string NoDataReason(const MissingData& missing) {
    return "no data at its save path: " + missing.Describe();
}

// "1 torrent", "2 torrents".
std::string Torrents(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " torrent" : " torrents");
}

}  // namespace

MoveRun::MoveRun(const MoveSettings& settings, Reporter& report, Progress& progress, bool dryRun,
                 bool verbose)
    : reportPath(settings.reportFile),
      report(report),
      progress(progress),
      dryRun(dryRun),
      verbose(verbose) {
    for (const std::string& rule : settings.mapPaths) {
        options.paths.Add(rule);
    }
    for (const std::string& pattern : settings.only) {
        options.selection.Only(pattern);
    }
    for (const std::string& pattern : settings.exclude) {
        options.selection.Exclude(pattern);
    }
    options.checkData = !settings.noDataCheck;
    options.skipMissingData = settings.skipMissingData;
}

void MoveRun::OpenReport(const std::string& stamp) {
    if (!reportPath.empty()) {
        file = std::make_unique<ReportFile>(reportPath, stamp);
    }
}

std::unique_ptr<IForwardIterator<Box>> MoveRun::Stage(
    std::unique_ptr<IForwardIterator<Box>> source) {
    // Read before the move on the next line, which leaves source null. The stage gets references
    // to options and mappings, and the run as its listener, so the run must outlive it.
    total = source->SizeHint();
    return std::make_unique<MoveStage>(std::move(source), options, *this, mappings);
}

void MoveRun::BeginMoving() {
    progress.Begin("Moving torrents",
                   options.checkData ? std::vector<std::string>{"read", "checked", "written"}
                                     : std::vector<std::string>{"read", "written"},
                   total);
}

// Advances "read" alone: the stage drops an unselected torrent before it looks for its data.
void MoveRun::Left(const Box& box, const std::string& sourceSavePath) {
    progress.Add(kRead);
    report.Note(kLeftNote);
    Record(box, TorrentRecord::Outcome::Left, "not selected", sourceSavePath);
}

// The stage calls this only after a data check, so "checked" advances without a test of
// options.checkData.
void MoveRun::NoData(const Box& box, const std::string& sourceSavePath,
                     const MissingData& missing) {
    progress.Add(kRead);
    progress.Add(kChecked);
    const std::string reason = NoDataReason(missing);
    report.Skipped(box.infoHash, box.name, reason);
    Record(box, TorrentRecord::Outcome::NoData, reason, sourceSavePath);
}

void MoveRun::Passed(const Box& box, const std::string& sourceSavePath,
                     const std::optional<MissingData>& missing) {
    progress.Add(kRead);
    if (options.checkData) {
        progress.Add(kChecked);
    }
    // The torrent still moves. The detailed line is for verbose and dry runs, while the note is
    // made either way.
    if (missing) {
        if (verbose || dryRun) {
            report.Print("No data: " + Label(box) + ": " + missing->Describe());
        }
        report.Note(kNoDataNote);
    }
    // The entry is in place before the stage's Next returns, so the worker that then writes the
    // box finds it. Without a report nothing would take it out again, hence the test of file.
    if (file) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace(box.infoHash,
                        Pending{sourceSavePath, missing ? NoDataReason(*missing) : ""});
    }
}

// The source gave no box, so both paths stay empty in the record; id and name are empty too when
// the error was not a TorrentError.
void MoveRun::Failed(const std::string& id, const std::string& name, const std::string& reason) {
    progress.Add(kRead);
    RecordSkipped(id, name, reason, "", "");
}

// Hands over one entry and erases it. Two torrents with the same info-hash have two entries, and
// either may be taken for either box, but each is used once. With no entry, the box's own save
// path, already mapped, stands in for the source's.
MoveRun::Pending MoveRun::TakePending(const Box& box) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = pending.find(box.infoHash);
    if (found == pending.end()) {
        return Pending{box.savePath, ""};
    }
    Pending taken = std::move(found->second);
    pending.erase(found);
    return taken;
}

void MoveRun::Written(const Box& box, const std::vector<boost::filesystem::path>& staged) {
    progress.Add(WrittenCounter());
    if (file) {
        // An empty noData means the data was found or not looked for, so the outcome is Moved.
        // Otherwise the torrent is recorded as NoData although it was written, with its staged
        // files.
        const Pending known = TakePending(box);
        Record(
            box,
            known.noData.empty() ? TorrentRecord::Outcome::Moved : TorrentRecord::Outcome::NoData,
            known.noData, known.sourceSavePath, staged);
    }
}

// Advances no counter, so "written" stays behind when a write fails. The pending entry supplies
// the source path, which the box no longer holds once it is mapped.
void MoveRun::NotWritten(const Box& box, const std::string& id, const std::string& name,
                         const std::string& reason) {
    if (file) {
        RecordSkipped(id, name, reason, TakePending(box).sourceSavePath, box.savePath);
    }
}

void MoveRun::RecordSkipped(const std::string& id, const std::string& name,
                            const std::string& reason, const std::string& sourceSavePath,
                            const std::string& mappedSavePath) {
    if (!file) {
        return;
    }
    TorrentRecord record;
    record.sourceId = id;
    record.infoHash = id;
    record.name = name;
    record.outcome = TorrentRecord::Outcome::Skipped;
    record.reason = reason;
    record.savePath = sourceSavePath;
    record.mappedSavePath = mappedSavePath;
    file->Add(record);
}

void MoveRun::Record(const Box& box, TorrentRecord::Outcome outcome, const std::string& reason,
                     const std::string& sourceSavePath,
                     const std::vector<boost::filesystem::path>& files) {
    if (!file) {
        return;
    }
    TorrentRecord record;
    record.sourceId = box.infoHash;
    record.infoHash = box.infoHash;
    record.name = box.name;
    record.outcome = outcome;
    record.reason = reason;
    record.savePath = sourceSavePath;
    record.mappedSavePath = box.savePath;
    for (const boost::filesystem::path& staged : files) {
        record.files.push_back(staged.string());
    }
    file->Add(record);
}

void MoveRun::Finish() {
    // The progress line ends first, so the folder lines are not printed into it. If the prefix
    // check throws, the report is not completed, and its temporary file goes when the run is
    // destroyed.
    progress.End();
    options.selection.CheckPrefixesUnique();
    if (dryRun) {
        for (const FolderMappings::Mapping& mapping : mappings.List()) {
            report.Print(Printable(mapping.from) + " -> " + Printable(mapping.to) + ": " +
                         Torrents(mapping.torrents));
        }
    }
    if (file) {
        file->Finish(dryRun);
    }
}

void MoveRun::PutReportInPlace() {
    try {
        if (file) {
            file->PutInPlace();
        }
    } catch (const Exception& error) {
        report.Warning(error.what());
    }
}
