/*
 * Writes one torrent's pair of files under a shared stem, ties the order in which they become
 * final, and then stages the removal of its older files.
 */
#include "transmission/ImportWorker.h"

#include <optional>

#include "common/Hex.h"
#include "store/StagedWrite.h"
#include "transmission/TransmissionTargetResume.h"
#include "transmission/TransmissionTargetTorrentFile.h"

std::string TorrentFileStem(const std::string& infoHash) {
    // Going through the raw bytes and back gives one spelling for a hash in either case, so both
    // files and the legacy lookup use the same stem.
    return BytesToHex(InfoHashBytes(infoHash));
}

void WriteTransmissionTorrent(const boost::filesystem::path& configDir, const Box& box,
                              IFileStreamProvider& fileStreamProvider, LegacyFiles& legacy,
                              std::vector<boost::filesystem::path>& staged) {
    const std::string stem = TorrentFileStem(box.infoHash);
    const std::optional<std::string> rewritten = RewrittenTorrentFile(box);
    const std::string resume = BuildResumeRecord(box);
    const boost::filesystem::path torrentPath = configDir / "torrents" / (stem + ".torrent");
    const boost::filesystem::path resumePath = configDir / "resume" / (stem + ".resume");
    WriteStagedFile(torrentPath, rewritten ? *rewritten : box.metainfo, fileStreamProvider, staged);
    WriteStagedFile(resumePath, resume, fileStreamProvider, staged);
    // Transmission ignores a resume file without its torrent, but adds a torrent without its
    // resume file as new: the torrent must not become final first.
    fileStreamProvider.CommitAfter(torrentPath, resumePath);
    // Reached only when both writes have succeeded: an exception from either leaves the old files
    // unstaged for removal.
    for (const boost::filesystem::path& old : legacy.Take(stem)) {
        fileStreamProvider.StageRemoval(old);
    }
}
