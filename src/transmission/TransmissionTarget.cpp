#include "transmission/TransmissionTarget.h"

#include <optional>
#include <string>

#include "common/Hex.h"
#include "store/StagedWrite.h"
#include "transmission/TransmissionTargetResume.h"
#include "transmission/TransmissionTargetTorrentFile.h"

TransmissionTarget::TransmissionTarget(const boost::filesystem::path& configDir,
                                       IFileStreamProvider& fileStreamProvider)
    : torrentsDir(configDir / "torrents"),
      resumeDir(configDir / "resume"),
      fileStreamProvider(fileStreamProvider),
      legacy(LegacyFiles::Scan(configDir)) {}

void TransmissionTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    const std::string stem = BytesToHex(InfoHashBytes(box.infoHash));
    const std::optional<std::string> rewritten = RewrittenTorrentFile(box);
    const std::string resume = BuildResumeRecord(box);
    const boost::filesystem::path torrentPath = torrentsDir / (stem + ".torrent");
    const boost::filesystem::path resumePath = resumeDir / (stem + ".resume");
    WriteStagedFile(torrentPath, rewritten ? *rewritten : box.metainfo, fileStreamProvider, staged);
    WriteStagedFile(resumePath, resume, fileStreamProvider, staged);
    fileStreamProvider.CommitAfter(torrentPath, resumePath);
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
}
