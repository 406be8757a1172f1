#pragma once

#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What became of one torrent of the source, for the report.
struct TorrentRecord {
    enum class Outcome {
        Moved,    // written into the target (in a dry run: would be)
        Skipped,  // not written: it failed, reason says why
        Left,     // not selected: left in the source alone
        NoData,   // its data was not found (reason: where); written unless the run skips those
    };

    std::string sourceId;  // what the source calls it, may be empty
    std::string infoHash;  // v1, may be empty when the source could not tell it
    std::string name;
    Outcome outcome = Outcome::Moved;
    std::string reason;              // empty for a torrent moved with its data found
    std::string savePath;            // as the source has it
    std::string mappedSavePath;      // as the target gets it (see --map-path)
    std::vector<std::string> files;  // the target's files written for it (in a dry run: would be)
};

// The --report file: one JSON object per torrent on a line of its own (JSON Lines), in the order
// they are added, then one object with the totals. Its keys: "source_id", "info_hash", "name",
// "outcome" ("moved", "skipped", "left", "no-data"), "reason", "save_path", "mapped_save_path",
// "files"; the last line {"totals": {"moved": N, "skipped": N, "left": N, "no-data": N},
// "dry_run": bool}. Text that is not UTF-8 gets U+FFFD for each bad byte; the JSON is ASCII.
//
// The records go to "<path>.tmp.<stamp>", created beside path with O_EXCL|O_NOFOLLOW; Finish
// completes it, PutInPlace renames it onto path (replacing a file there, never following a link:
// path must not be a symbolic link nor a directory). Destroying the report before PutInPlace
// removes the temporary file. Every failure is thrown as Exception "Unable to write the report:
// <path>: <reason>". Add is thread-safe; the rest runs alone.
class ReportFile {
public:
    ReportFile(const std::string& path, const std::string& stamp);
    ~ReportFile();

    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    void Add(const TorrentRecord& record);

    // Writes the totals and closes the temporary file.
    void Finish(bool dryRun);

    void PutInPlace();

private:
    void Append(const std::string& line);  // with the mutex held
    void Flush();                          // with the mutex held
    [[noreturn]] void Fail(int error) const;
    void CheckPlace() const;  // throws when path is a symbolic link or a directory

    const std::string path;
    const std::string temporary;
    int fd = -1;
    bool placed = false;
    std::mutex mutex;  // guards what follows
    std::unique_ptr<Json::StreamWriter> writer;
    std::string buffer;
    int writeError = 0;            // the first failed write's errno
    std::uint64_t counts[4] = {};  // by Outcome
};
