/*
 * Turns one box into its pair of files in the backup directory, building everything that can
 * reject the box before the first file is staged.
 */
#include "qbittorrent/TorrentFiles.h"

#include <boost/filesystem/operations.hpp>
#include <string>

#include "common/Hex.h"
#include "qbittorrent/FastResume.h"
#include "store/StagedWrite.h"

bool WriteQBittorrentTorrent(const boost::filesystem::path& backupDir, const Box& box,
                             IFileStreamProvider& fileStreamProvider,
                             std::vector<boost::filesystem::path>& staged) {
    const FastResumeFile resume = BuildFastResume(box);  // checks the info-hash first
    // The optional is dereferenced unchecked, so this line must stay below BuildFastResume, which
    // throws for a bad hash.
    const std::string id = BytesToHex(*HexToBytes(box.infoHash));
    const boost::filesystem::path metainfoFile = backupDir / (id + ".torrent");
    if (!box.metainfo.empty()) {
        WriteStagedFile(metainfoFile, box.metainfo, fileStreamProvider, staged);
    }
    WriteStagedFile(backupDir / (id + ".fastresume"), resume.bytes, fileStreamProvider, staged);
    boost::system::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present too; a failed
    // status query counts as absent instead of throwing.
    if (box.metainfo.empty() &&
        boost::filesystem::exists(boost::filesystem::symlink_status(metainfoFile, error))) {
        fileStreamProvider.StageRemoval(metainfoFile);
    }
    return resume.finished;
}
