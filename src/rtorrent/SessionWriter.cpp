#include "rtorrent/SessionWriter.h"

#include <sys/stat.h>

#include <string>

#include "rtorrent/SessionDir.h"
#include "rtorrent/SessionFormat.h"
#include "store/StagedWrite.h"

namespace {

// The file's mtime in seconds as rtorrent compares it, or kMtimeNotCreated when there is no file.
std::int64_t MtimeOnDisk(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return kMtimeNotCreated;
    }
    return static_cast<std::int64_t>(status.st_mtime);
}

}  // namespace

SessionRecord WriteSessionTorrent(const boost::filesystem::path& sessionDir, const Box& box,
                                  IFileStreamProvider& fileStreamProvider,
                                  std::vector<boost::filesystem::path>& staged) {
    std::vector<std::int64_t> mtimes;
    for (const std::string& path : SessionFilePaths(box)) {
        mtimes.push_back(MtimeOnDisk(path));
    }
    SessionRecord record = BuildSessionRecord(box, mtimes);
    const std::string hash = SessionFileStem(box.infoHash);
    const boost::filesystem::path torrent = sessionDir / (hash + std::string(kTorrentSuffix));
    const boost::filesystem::path state = sessionDir / (hash + std::string(kStateSuffix));
    const boost::filesystem::path resume = sessionDir / (hash + std::string(kResumeSuffix));
    WriteStagedFile(resume, record.resume, fileStreamProvider, staged);
    WriteStagedFile(state, record.state, fileStreamProvider, staged);
    WriteStagedFile(torrent, record.torrent, fileStreamProvider, staged);
    fileStreamProvider.CommitAfter(state, resume);
    fileStreamProvider.CommitAfter(torrent, state);
    return record;
}
