#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "qbittorrent/ProfileFiles.h"
#include "qbittorrent/ProfileIndex.h"
#include "qbittorrent/QBittorrentProfile.h"
#include "store/ITorrentTarget.h"

// A qBittorrent profile written torrent by torrent. Write puts "<id>.torrent" (box.metainfo byte
// for byte) and then "<id>.fastresume" (see BuildFastResume) into the profile's BT_backup, <id>
// being the info-hash in lower case; the fast-resume data is built before any file is opened, and
// the fast-resume file becomes final only after the torrent file (qBittorrent ignores a
// ".torrent" without its fast-resume file, but would load a fast-resume file without its
// ".torrent" as a magnet link). A torrent without metadata gets no ".torrent", and one left
// there from before is staged for removal, last, so that qBittorrent sees only what was written.
// qBittorrent reads the payload in place: Write first stages it to be as qBittorrent would have
// left it (see StageInPlacePayload), final before the torrent's files, which then name every
// file by its own name.
// Finish merges the profile's shared files with the torrents written (see ProfileFiles).
class QBittorrentTarget : public ITorrentTarget {
public:
    // Checks that qBittorrent reads the profile's BT_backup files (CheckResumeStorage), reads
    // its shared files and creates BT_backup through the provider; throws what these throw.
    QBittorrentTarget(QBittorrentProfile profile, IFileStreamProvider& fileStreamProvider);

    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    void Finish() override;

private:
    const QBittorrentProfile profile;
    const boost::filesystem::path backupDir;
    IFileStreamProvider& fileStreamProvider;
    const ProfileFiles existing;
    ProfileIndex index;
};
