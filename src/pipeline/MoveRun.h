#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipeline/FolderMappings.h"
#include "pipeline/MoveListener.h"
#include "pipeline/MoveSettings.h"
#include "pipeline/MoveStage.h"
#include "pipeline/Progress.h"
#include "pipeline/ReportFile.h"
#include "store/Reporter.h"

// What a move to another machine adds to one migration, between its reader and its writer: the
// stage (paths mapped, torrents selected, data looked for), what the run says of it and the
// --report file. The lines: "No data: <name> (<hash>): <path>: <reason>" for a torrent whose data
// is not found (with verbose or on a dry run; with skipMissingData it is skipped instead, with
// that reason), the notes "no data at their save path" and "left in the source", and on a dry
// run "<from> -> <to>: N torrents" for each folder mapped. The progress line counts the torrents
// read, checked and written, out of the source's SizeHint when it has one.
//
// Made, staged and finished on one thread; the listener calls, Written and NotWritten come from
// the workers at once. report and progress must outlive it.
class MoveRun : public MoveListener {
public:
    // Throws Exception for a rule or pattern of settings that is malformed.
    MoveRun(const MoveSettings& settings, Reporter& report, Progress& progress, bool dryRun,
            bool verbose);

    // Creates the --report file's temporary file, named after stamp; throws what ReportFile
    // throws. Nothing without --report.
    void OpenReport(const std::string& stamp);

    // The source behind the stage; its SizeHint becomes the progress line's total.
    std::unique_ptr<IForwardIterator<Box>> Stage(std::unique_ptr<IForwardIterator<Box>> source);

    // Starts the progress line of the workers.
    void BeginMoving();

    // The target wrote box, staging the files staged; or failed to, for the reason given.
    void Written(const Box& box, const std::vector<boost::filesystem::path>& staged);
    void NotWritten(const Box& box, const std::string& id, const std::string& name,
                    const std::string& reason);

    // After the workers, before the commit: throws Exception for a hash prefix that matched more
    // than one torrent; prints the dry run's folder lines; completes the report.
    void Finish();

    // After the commit: the report file at its place. Nothing without --report. A failure is a
    // warning, since the migration stands.
    void PutReportInPlace();

    void Left(const Box& box, const std::string& sourceSavePath) override;
    void NoData(const Box& box, const std::string& sourceSavePath,
                const MissingData& missing) override;
    void Passed(const Box& box, const std::string& sourceSavePath,
                const std::optional<MissingData>& missing) override;
    void Failed(const std::string& id, const std::string& name, const std::string& reason) override;

private:
    // What the stage knew of a torrent passed on, kept for its record until it is written.
    struct Pending {
        std::string sourceSavePath;
        std::string noData;  // the reason, when its data was not found
    };

    void Record(const Box& box, TorrentRecord::Outcome outcome, const std::string& reason,
                const std::string& sourceSavePath,
                const std::vector<boost::filesystem::path>& files = {});
    // A torrent that failed: id and name as the failure tells them.
    void RecordSkipped(const std::string& id, const std::string& name, const std::string& reason,
                       const std::string& sourceSavePath, const std::string& mappedSavePath);
    Pending TakePending(const Box& box);
    std::size_t WrittenCounter() const { return options.checkData ? 2 : 1; }

    MoveOptions options;
    std::string reportPath;
    Reporter& report;
    Progress& progress;
    const bool dryRun;
    const bool verbose;
    std::unique_ptr<ReportFile> file;
    std::optional<std::uint64_t> total;  // of the source staged
    FolderMappings mappings;             // of the stage, which the import may free before Finish
    std::mutex mutex;                    // guards pending
    std::unordered_multimap<std::string, Pending> pending;  // by info-hash, with a report only
};
