#include "rtorrent/SessionWriter.h"

#include <sys/stat.h>

#include <string>

#include "rtorrent/SessionDir.h"
#include "rtorrent/SessionFormat.h"
#include "store/InPlacePayload.h"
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
    const SessionLayout layout = ReadSessionLayout(box);  // checks the box first
    Box located;  // all the payload steps look at: the save path and every file with its path
    located.savePath = box.savePath;
    located.files = FilesWithPaths(box, layout);
    const InPlacePayload payload = StageInPlacePayload(located, fileStreamProvider, staged);
    const std::vector<Box::FileInfo>& onDisk = payload.box ? payload.box->files : located.files;
    const std::vector<std::string> paths = SessionFilePaths(layout);
    std::vector<std::int64_t> mtimes;
    mtimes.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A file renamed at the commit keeps its mtime: it is read under its present name.
        const std::string& present = located.files[i].pathOnDisk;
        const bool renamed = !present.empty() && onDisk[i].pathOnDisk.empty();
        mtimes.push_back(MtimeOnDisk(
            renamed ? (boost::filesystem::path(box.savePath) / present).string() : paths[i]));
    }
    SessionRecord record = BuildSessionRecord(box, layout, onDisk, mtimes);
    const std::string hash = SessionFileStem(box.infoHash);
    const boost::filesystem::path torrent = sessionDir / (hash + std::string(kTorrentSuffix));
    const boost::filesystem::path state = sessionDir / (hash + std::string(kStateSuffix));
    const boost::filesystem::path resume = sessionDir / (hash + std::string(kResumeSuffix));
    WriteStagedFile(resume, record.resume, fileStreamProvider, staged);
    WriteStagedFile(state, record.state, fileStreamProvider, staged);
    WriteStagedFile(torrent, record.torrent, fileStreamProvider, staged);
    if (!payload.last.empty()) {  // the files on disk as the resume data names them
        fileStreamProvider.CommitAfter(resume, payload.last);
    }
    fileStreamProvider.CommitAfter(state, resume);
    fileStreamProvider.CommitAfter(torrent, state);
    return record;
}
