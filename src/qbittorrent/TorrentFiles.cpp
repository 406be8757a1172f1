#include "qbittorrent/TorrentFiles.h"

#include <boost/filesystem/operations.hpp>
#include <string>

#include "common/Hex.h"
#include "qbittorrent/FastResume.h"
#include "store/InPlacePayload.h"
#include "store/StagedWrite.h"

bool WriteQBittorrentTorrent(const boost::filesystem::path& backupDir, const Box& box,
                             IFileStreamProvider& fileStreamProvider,
                             std::vector<boost::filesystem::path>& staged) {
    FastResumeFile resume = BuildFastResume(box);  // checks the info-hash and paths first
    const InPlacePayload payload = StageInPlacePayload(box, fileStreamProvider, staged);
    if (payload.box) {
        resume = BuildFastResume(*payload.box);
    }
    const std::string id = BytesToHex(*HexToBytes(box.infoHash));
    const boost::filesystem::path metainfoFile = backupDir / (id + ".torrent");
    if (!box.metainfo.empty()) {
        WriteStagedFile(metainfoFile, box.metainfo, fileStreamProvider, staged);
        if (!payload.last.empty()) {  // the files on disk as the fast-resume data names them
            fileStreamProvider.CommitAfter(metainfoFile, payload.last);
        }
    }
    const boost::filesystem::path resumeFile = backupDir / (id + ".fastresume");
    WriteStagedFile(resumeFile, resume.bytes, fileStreamProvider, staged);
    // qBittorrent ignores a ".torrent" without its fast-resume file, but would load a fast-resume
    // file without its ".torrent" as a magnet link: the fast-resume file must not become final
    // first.
    if (!box.metainfo.empty()) {
        fileStreamProvider.CommitAfter(resumeFile, metainfoFile);
    }
    boost::system::error_code error;
    if (box.metainfo.empty() &&
        boost::filesystem::exists(boost::filesystem::symlink_status(metainfoFile, error))) {
        fileStreamProvider.StageRemoval(metainfoFile);
    }
    return resume.finished;
}
