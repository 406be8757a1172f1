/*
 * Turns each box into staged files and a pending state entry, then merges those entries into the
 * directory's existing state. The mutex lets Write calls overlap: Write takes it only to claim an
 * id and later to record its results, so staging itself runs unlocked. Finish reads those records
 * to build the merged files and to link every torrent's files into one commit order. It has to
 * come after the last Write, since a torrent recorded later would be in no state file.
 */
#include "deluge/DelugeTarget.h"

#include <boost/filesystem/operations.hpp>
#include <utility>

#include "common/Exception.h"
#include "common/FileError.h"
#include "common/TorrentError.h"
#include "deluge/DelugeFormat.h"
#include "deluge/DelugeTorrentId.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"
#include "libtorrent/FilePriority.h"
#include "libtorrent/ResumeWriter.h"
#include "store/InPlacePayload.h"
#include "store/StagedWrite.h"

namespace fs = boost::filesystem;

namespace {

const char kMagnetTimesNote[] =
    "Deluge takes no resume data for a magnet without metadata: its dates and times start anew "
    "when Deluge loads it";

// The resume data of the torrent, whose last activity either way libtorrent keeps as the last
// transfer each way.
std::string ResumeData(LibtorrentResumeWriter& resume, const Box& box) {
    // A box without a last activity time gets neither key. The keys are added to the writer
    // itself, so this must come before Encode.
    if (box.lastActivityTime) {
        resume.Add("last_download").Int(*box.lastActivityTime);
        resume.Add("last_upload").Int(*box.lastActivityTime);
    }
    return resume.Encode(LibtorrentFilePriority);
}

// Looks at the link itself and not its target, so a dangling symlink counts as existing. The error
// code overload keeps a failed lookup from throwing.
bool Exists(const fs::path& path) {
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

// The parameter is moved from first, so stateDir is built from the member. That relies on
// configDir being declared before stateDir.
DelugeTarget::DelugeTarget(fs::path configDir, IFileStreamProvider& fileStreamProvider,
                           Reporter& report)
    : configDir(std::move(configDir)),
      stateDir(this->configDir / kDelugeStateDir),
      fileStreamProvider(fileStreamProvider),
      report(report),
      existing(DelugeStateFiles::Read(stateDir, fileStreamProvider)) {
    // Created only after Read has accepted the old files, so a refused directory is left as it
    // was.
    fileStreamProvider.CreateDirectories(stateDir);
}

void DelugeTarget::Write(const Box& box, std::vector<fs::path>& staged) {
    LibtorrentResumeWriter checked(box);  // checks the box before anything is staged
    const std::string id = DelugeTorrentId(box);
    const bool hasMetadata = !box.metainfo.empty();
    DelugeStateFiles::Addition addition;
    addition.state = MakeTorrentState(box, id, checked.IsFinished());
    CheckTorrentState(addition.state, box);
    addition.sourceQueue = box.queuePosition;
    addition.addedTime = box.addedTime;
    const std::string label = box.labels.empty() ? std::string() : DelugeLabelId(box.labels[0]);
    {
        // Claiming the id before any staging means a duplicate fails with nothing staged for it.
        // Insert and test share one lock, so of two concurrent Writes of the same torrent just one
        // gets through.
        std::lock_guard<std::mutex> lock(mutex);
        if (!ids.insert(id).second) {
            throw TorrentError(box.infoHash, box.name, "the source holds this torrent twice");
        }
    }
    // The caller's list may already hold entries; the old size marks where this torrent's own
    // steps begin.
    const std::size_t stagedBefore = staged.size();
    const InPlacePayload payload = StageInPlacePayload(box, fileStreamProvider, staged);
    CommitGroup group;
    if (staged.size() > stagedBefore) {
        group.head = staged[stagedBefore];  // the first payload step, which the others follow
    }
    const fs::path metainfoFile = stateDir / (id + ".torrent");
    if (hasMetadata) {
        if (payload.box) {  // the files as Deluge will find them once the steps are made
            // Resume data describes the files as they will be after the payload steps, while the
            // last activity time still comes from the source's box.
            LibtorrentResumeWriter onDisk(*payload.box);
            addition.resume =
                BytesToWrite(fileStreamProvider, [&] { return ResumeData(onDisk, box); });
        } else {
            addition.resume =
                BytesToWrite(fileStreamProvider, [&] { return ResumeData(checked, box); });
        }
        WriteStagedFile(metainfoFile, box.metainfo, fileStreamProvider, staged);
        // The ".torrent" waits for the last payload step, which links the group's head to its
        // tail.
        if (!payload.last.empty()) {
            fileStreamProvider.CommitAfter(metainfoFile, payload.last);
        }
        // Without payload steps the ".torrent" is both head and tail, so the chain in Finish needs
        // no special case.
        group.tail = metainfoFile;
        if (group.head.empty()) {
            group.head = metainfoFile;
        }
    } else if (Exists(metainfoFile)) {
        fileStreamProvider.StageRemoval(metainfoFile);
    }
    if (!hasMetadata && (box.addedTime != 0 || box.activeSeconds)) {
        report.Note(kMagnetTimesNote);
    }
    // Recorded only once all staging has succeeded: a torrent that threw earlier never reaches the
    // merged state files.
    std::lock_guard<std::mutex> lock(mutex);
    added.push_back(std::move(addition));
    if (!group.tail.empty()) {
        groups.push_back(group);
    }
    if (!label.empty()) {
        labels[id] = label;
    }
}

// Holds the lock throughout, as the merges, the group chain and the labels all read what Write
// recorded.
void DelugeTarget::Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<fs::path> staged;  // a failed Finish ends the migration: nothing to withdraw
    const fs::path fastResumeFile = stateDir / kDelugeFastResumeFile;
    const fs::path stateFile = stateDir / kDelugeStateFile;
    WriteStagedFile(
        fastResumeFile,
        BytesToWrite(fileStreamProvider, [&] { return existing.MergedFastResume(added); }),
        fileStreamProvider, staged);
    WriteStagedFile(stateFile,
                    BytesToWrite(fileStreamProvider, [&] { return existing.MergedState(added); }),
                    fileStreamProvider, staged);
    // A state that names a torrent whose ".torrent" is not there yet would lose it at Deluge's
    // first exit, and one whose resume data is not there would have it checked.
    const fs::path* previous = nullptr;
    // Links each group's head to the tail before it. With groups (a1..A.torrent) and
    // (b1..B.torrent), b1 follows A.torrent, the fast-resume file follows B.torrent and the state
    // file comes last.
    for (const CommitGroup& group : groups) {
        if (previous != nullptr) {
            fileStreamProvider.CommitAfter(group.head, *previous);
        }
        previous = &group.tail;
    }
    // With no groups, as when all torrents are magnets, the fast-resume file waits for nothing.
    if (previous != nullptr) {
        fileStreamProvider.CommitAfter(fastResumeFile, *previous);
    }
    fileStreamProvider.CommitAfter(stateFile, fastResumeFile);
    for (const fs::path& stale : {DelugeBackupOf(stateFile), DelugeBackupOf(fastResumeFile)}) {
        if (Exists(stale)) {
            fileStreamProvider.StageRemoval(stale);
        }
    }
    // Without labels, label.conf and core.conf are neither read nor staged.
    if (!labels.empty()) {
        WriteLabels(staged);
    }
}

DelugeConfigFile DelugeTarget::ReadConfig(const fs::path& file) const {
    if (!IsRegularFile(file)) {
        return {};
    }
    const std::string text = ReadWholeFile(file, fileStreamProvider);
    try {
        return ParseDelugeConfig(text);
    } catch (const Exception& error) {
        // Parse errors do not carry the path, so it is added here.
        throw FileError(file.string(), file.string() + ": " + error.what());
    }
}

// Reads labels without locking because Finish already holds the mutex, which is not recursive.
// Both files are read and merged before either is staged, so a failure in one stages neither.
void DelugeTarget::WriteLabels(std::vector<fs::path>& staged) const {
    const fs::path labelFile = configDir / kDelugeLabelConf;
    const fs::path coreFile = configDir / kDelugeCoreConf;
    DelugeConfigFile labelConf = ReadConfig(labelFile);
    DelugeConfigFile coreConf = ReadConfig(coreFile);
    bool enable = false;
    try {
        MergeLabels(labelConf.data, labels);
    } catch (const Exception& error) {
        throw FileError(labelFile.string(), labelFile.string() + ": " + error.what());
    }
    try {
        enable = EnableLabelPlugin(coreConf.data);
    } catch (const Exception& error) {
        throw FileError(coreFile.string(), coreFile.string() + ": " + error.what());
    }
    WriteStagedFile(labelFile, FormatDelugeConfig(labelConf), fileStreamProvider, staged);
    // core.conf is left alone unless EnableLabelPlugin returns true.
    if (enable) {
        WriteStagedFile(coreFile, FormatDelugeConfig(coreConf), fileStreamProvider, staged);
    }
}
