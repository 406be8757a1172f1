/*
 * Writes each torrent as a metainfo file and a resume file, and leaves the changes that concern
 * the whole directory to a last step. Write may run on several threads: it builds its data in
 * locals, while the queue, the legacy files and the list of replaced files are each guarded by a
 * mutex. Finish walks the replaced list without locking, so it must run after the last Write has
 * returned.
 */
#include "transmission/TransmissionTarget.h"

#include <json/reader.h>

#include <memory>
#include <optional>
#include <string>

#include "common/Hex.h"
#include "common/TorrentError.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"
#include "store/StagedWrite.h"
#include "transmission/TransmissionTargetResume.h"
#include "transmission/TransmissionTargetTorrentFile.h"

namespace {

// The whole of file read through the provider, or "" when it is not a regular file.
std::string ReadIfThere(const boost::filesystem::path& file, IFileStreamProvider& provider) {
    return IsRegularFile(file) ? ReadWholeFile(file, provider) : std::string();
}

// Text that is not JSON, such as the empty text of an absent file, gives a null value, so callers
// test the type and need no error path.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string ignored;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &ignored)) {
        return Json::Value();
    }
    return value;
}

}  // namespace

bool WrittenBeforeTransmission4(const std::string& settings) {
    // The type is tested first because jsoncpp's isMember raises an error on an array or a string.
    const Json::Value parsed = ParseJson(settings);
    return parsed.isObject() && parsed.isMember("prefetch-enabled") &&
           !parsed.isMember("announce-ip");
}

// The version is judged once, here. A missing settings.json is read as "" and does not count as
// older than 4, so such a directory takes hybrids.
TransmissionTarget::TransmissionTarget(const boost::filesystem::path& configDir,
                                       IFileStreamProvider& fileStreamProvider)
    : queueFile(configDir / "queue.json"),
      torrentsDir(configDir / "torrents"),
      resumeDir(configDir / "resume"),
      fileStreamProvider(fileStreamProvider),
      legacy(LegacyFiles::Scan(configDir)),
      takesHybrids(!WrittenBeforeTransmission4(
          ReadIfThere(configDir / "settings.json", fileStreamProvider))) {}

void TransmissionTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    if (!box.infoHashV2.empty() && !takesHybrids) {
        throw TorrentError(box.infoHash, box.name,
                           "Transmission 3.00 cannot read the metainfo of a v1+v2 hybrid torrent "
                           "(Transmission 4 can)");
    }
    // Decoding and encoding again gives lower case whatever the case in box; legacy.Take compares
    // hashes as text and depends on it.
    const std::string stem = BytesToHex(InfoHashBytes(box.infoHash));
    const std::optional<SplicedBytes> rewritten = RewrittenTorrentPieces(box);
    const std::string resume = BuildResumeRecord(box);
    const boost::filesystem::path torrentPath = torrentsDir / (stem + ".torrent");
    const boost::filesystem::path resumePath = resumeDir / (stem + ".resume");
    if (rewritten) {
        WriteStagedPieces(torrentPath, rewritten->Pieces(), box.metainfo, fileStreamProvider,
                          staged);
    } else {
        WriteStagedFile(torrentPath, box.metainfo, fileStreamProvider, staged);
    }
    WriteStagedFile(resumePath, resume, fileStreamProvider, staged);
    fileStreamProvider.CommitAfter(torrentPath, resumePath);
    queue.Add(box, torrentPath.filename().string());
    // Claimed only after both new files are staged: if an earlier step throws, the old copies stay
    // out of replaced and Finish does not remove them.
    std::vector<boost::filesystem::path> old = legacy.Take(stem);
    if (!old.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        replaced.insert(replaced.end(), old.begin(), old.end());
    }
}

void TransmissionTarget::Finish() {
    for (const boost::filesystem::path& old : replaced) {
        fileStreamProvider.StageRemoval(old);
    }
    // Without a queued torrent queue.json is left as it is. Otherwise a missing or malformed one
    // parses to null, which Merged treats as an empty list.
    if (queue.HasQueued()) {
        std::vector<boost::filesystem::path> staged;
        const Json::Value existing = ParseJson(ReadIfThere(queueFile, fileStreamProvider));
        WriteStagedFile(queueFile, queue.Merged(existing), fileStreamProvider, staged);
    }
}
