#include "transmission/ImportWorker.h"

#include <memory>
#include <optional>

#include "common/Exception.h"
#include "common/Hex.h"
#include "transmission/ResumeRecord.h"
#include "transmission/TorrentFile.h"

namespace {

// Opens path, records it as staged, writes content and flushes, so that a failed write (a full
// disk) is thrown here, as Exception "Unable to write: <path>", rather than lost when the stream
// is closed.
void WriteFile(const boost::filesystem::path& path, const std::string& content,
               IFileStreamProvider& fileStreamProvider,
               std::vector<boost::filesystem::path>& staged) {
    std::unique_ptr<std::ostream> stream = fileStreamProvider.OpenWrite(path);
    staged.push_back(path);
    try {
        stream->write(content.data(), static_cast<std::streamsize>(content.size()));
        stream->flush();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to write: " + path.string());
    }
}

}  // namespace

std::string TorrentFileStem(const std::string& infoHash) {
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
    WriteFile(torrentPath, rewritten ? *rewritten : box.metainfo, fileStreamProvider, staged);
    WriteFile(resumePath, resume, fileStreamProvider, staged);
    // Transmission ignores a resume file without its torrent, but adds a torrent without its
    // resume file as new: the torrent must not become final first.
    fileStreamProvider.CommitAfter(torrentPath, resumePath);
    for (const boost::filesystem::path& old : legacy.Take(stem)) {
        fileStreamProvider.StageRemoval(old);
    }
}
