/*
 * Writes one JSON object per line to a temporary file beside the target path, then renames it into
 * place. Add buffers lines under the mutex, and a write error is kept until Finish, which adds the
 * totals line and throws if anything failed. Finish must follow the last Add, and PutInPlace a
 * Finish that succeeded; otherwise the destructor removes the temporary file.
 */
#include "pipeline/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/Exception.h"
#include "common/Printable.h"
#include "common/SystemError.h"

namespace {

const std::size_t kFlushAt = 64 * 1024;
// Indexed by the numeric value of TorrentRecord::Outcome, as counts is, so the order must match
// the enum.
const char* const kOutcomes[] = {"moved", "skipped", "left", "no-data"};

std::unique_ptr<Json::StreamWriter> OneLineWriter() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

Json::Value ToJson(const TorrentRecord& record) {
    Json::Value object(Json::objectValue);
    object["source_id"] = record.sourceId;
    object["info_hash"] = record.infoHash;
    object["name"] = record.name;
    object["outcome"] = kOutcomes[static_cast<int>(record.outcome)];
    object["reason"] = record.reason;
    object["save_path"] = record.savePath;
    object["mapped_save_path"] = record.mappedSavePath;
    // Set before the loop, so a record without files shows an empty array rather than lacking the
    // key.
    object["files"] = Json::Value(Json::arrayValue);
    for (const std::string& file : record.files) {
        object["files"].append(file);
    }
    return object;
}

}  // namespace

ReportFile::ReportFile(const std::string& path, const std::string& stamp)
    : path(path), temporary(path + ".tmp." + stamp), writer(OneLineWriter()) {
    CheckPlace();
    // O_EXCL makes the open fail when the temporary name exists already. That file is left alone,
    // because a constructor that throws runs no destructor.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(errno);
    }
}

ReportFile::~ReportFile() {
    if (fd >= 0) {
        close(fd);
    }
    if (!placed) {
        unlink(temporary.c_str());
    }
}

void ReportFile::Fail(int error) const {
    throw Exception("Unable to write the report: " + Printable(path) + ": " +
                    SystemErrorText(error));
}

void ReportFile::CheckPlace() const {
    struct stat status;
    // lstat looks at a link itself, not at what it points to. A path that cannot be examined, such
    // as one not there yet, passes, and so does an existing regular file, which the rename
    // replaces.
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        throw Exception("Unable to write the report: " + Printable(path) + ": is a symbolic link");
    }
    if (S_ISDIR(status.st_mode)) {
        Fail(EISDIR);
    }
}

void ReportFile::Add(const TorrentRecord& record) {
    // The conversion needs no shared state and stays outside the lock; counts, writer and buffer
    // are used under it.
    const Json::Value object = ToJson(record);
    std::lock_guard<std::mutex> lock(mutex);
    ++counts[static_cast<int>(record.outcome)];
    std::ostringstream line;
    writer->write(object, &line);
    Append(line.str());
}

void ReportFile::Append(const std::string& line) {
    buffer += line;
    buffer += '\n';
    if (buffer.size() >= kFlushAt) {
        Flush();
    }
}

void ReportFile::Flush() {
    std::size_t done = 0;
    // A short write goes on from done, and EINTR is tried again. After another error the loop
    // stops for good and later text is discarded, so Add does not throw for it.
    while (done < buffer.size() && writeError == 0) {
        const ssize_t written = write(fd, buffer.data() + done, buffer.size() - done);
        if (written < 0 && errno != EINTR) {
            writeError = errno;
        }
        done += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    buffer.clear();
}

void ReportFile::Finish(bool dryRun) {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value totals(Json::objectValue);
    for (int outcome = 0; outcome < 4; ++outcome) {
        totals["totals"][kOutcomes[outcome]] = Json::UInt64(counts[outcome]);
    }
    totals["dry_run"] = dryRun;
    std::ostringstream line;
    writer->write(totals, &line);
    Append(line.str());
    Flush();
    // close can report a write error too, so its result counts, though an earlier error takes
    // precedence. Setting fd to -1 keeps the destructor from closing the descriptor again.
    const int closed = close(fd);
    fd = -1;
    if (writeError == 0 && closed != 0) {
        writeError = errno;
    }
    if (writeError != 0) {
        Fail(writeError);
    }
}

void ReportFile::PutInPlace() {
    // Checked again, since the path may have changed since the constructor looked. The temporary
    // name is in the same directory, so the rename replaces an old report in one step.
    CheckPlace();
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        Fail(errno);
    }
    placed = true;
}
