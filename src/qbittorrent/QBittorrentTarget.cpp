/*
 * Stages torrents into a qBittorrent profile and updates the files its torrents share. The
 * constructor checks and reads the profile, Write stages one torrent's files and notes it in
 * index, and Finish merges that index with the shared files as they were at construction. Finish
 * therefore belongs after the last Write.
 */
#include "qbittorrent/QBittorrentTarget.h"

#include <boost/filesystem/operations.hpp>
#include <string>
#include <utility>

#include "common/Hex.h"
#include "qbittorrent/FastResume.h"
#include "store/InPlacePayload.h"
#include "store/StagedWrite.h"

namespace {

// The profile's shared files, read once qBittorrent is known to read the profile's files.
ProfileFiles ReadChecked(const QBittorrentProfile& profile, IFileStreamProvider& provider) {
    // The check comes first, so a refused profile throws before its shared files are read.
    CheckResumeStorage(profile, provider);
    return ProfileFiles::Read(profile, provider);
}

}  // namespace

// The initialisers use this->profile because the parameter of that name has been moved from;
// profile must stay declared before backupDir and existing.
QBittorrentTarget::QBittorrentTarget(QBittorrentProfile profile,
                                     IFileStreamProvider& fileStreamProvider)
    : profile(std::move(profile)),
      backupDir(this->profile.dataDir / "BT_backup"),
      fileStreamProvider(fileStreamProvider),
      existing(ReadChecked(this->profile, fileStreamProvider)) {
    fileStreamProvider.CreateDirectories(backupDir);
}

void QBittorrentTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    FastResumeFile resume = BuildFastResume(box);  // checks the info-hash and paths first
    const InPlacePayload payload = StageInPlacePayload(box, fileStreamProvider, staged);
    if (payload.box) {
        // The staged payload may call for a changed box, and the fast-resume data must then
        // describe that one.
        resume = BuildFastResume(*payload.box);
    }
    // Going through the bytes turns upper-case digits into lower case: "AB" becomes "ab".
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
    if (!box.metainfo.empty()) {
        fileStreamProvider.CommitAfter(resumeFile, metainfoFile);
    }
    // symlink_status does not follow a link, so a dangling one is removed too; with error passed,
    // a failed lookup counts as absent instead of throwing.
    boost::system::error_code error;
    if (box.metainfo.empty() &&
        boost::filesystem::exists(boost::filesystem::symlink_status(metainfoFile, error))) {
        fileStreamProvider.StageRemoval(metainfoFile);
    }
    index.Add(box, resume.finished);
}

void QBittorrentTarget::Finish() {
    existing.WriteMerged(profile, index, fileStreamProvider);
}
