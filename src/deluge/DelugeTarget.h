#pragma once

#include <boost/filesystem/path.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "deluge/DelugeLabelConf.h"
#include "deluge/DelugeStateFiles.h"
#include "io/IFileStreamProvider.h"
#include "store/ITorrentTarget.h"
#include "store/Reporter.h"

// A Deluge 2 configuration directory written torrent by torrent: new (missing or empty) or one
// Deluge has used. Write stages the torrent's payload steps (Deluge reads the files in place:
// see StageInPlacePayload, ".part" names renamed, missing 0-byte files made) and then
// "state/<id>.torrent" (box.metainfo byte for byte; <id> is libtorrent's, see
// DelugeTorrentId.h), and keeps the torrent's TorrentState entry and resume data (libtorrent's,
// as the shared writer builds it for the files as they will be). A torrent without metadata gets
// neither a ".torrent" (one left from before is staged for removal) nor resume data, only its
// magnet link in the state, which is what Deluge 2.0.3 and 2.2.0 both load.
//
// libtorrent keeps one time of the last payload transfer each way; the source's last activity,
// either way, is written as both. A magnet's dates and times stay behind, which the reporter is
// told once per such torrent: Deluge takes no resume data for a magnet.
//
// Finish stages the merged "state/torrents.fastresume" and then "state/torrents.state" (see
// DelugeStateFiles), each replacing its old version in one rename after every payload step and
// ".torrent" (a state naming a torrent whose ".torrent" is not there loses it at Deluge's first
// exit; the whole commit is one chain), and
// the removal, with a backup, of "torrents.state.bak" and "torrents.fastresume.bak": Deluge
// reads those stale copies whenever a main file is missing or unreadable. When torrents have
// labels, it stages "label.conf" with their first label each (see MergeLabels) and "Label" in
// "core.conf"'s enabled plugins, every other option of both files kept.
class DelugeTarget : public ITorrentTarget {
public:
    // Reads what configDir holds (DelugeStateFiles::Read, whose refusals it throws) and creates
    // its "state" directory through the provider. The provider and report must outlive it.
    DelugeTarget(boost::filesystem::path configDir, IFileStreamProvider& fileStreamProvider,
                 Reporter& report);

    // Throws TorrentError for a torrent Deluge could not load as written (see
    // LibtorrentResumeWriter and CheckTorrentState) or that the source gave twice.
    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    // Throws FileError for a label.conf or core.conf that cannot be read or merged.
    void Finish() override;

private:
    void WriteLabels(std::vector<boost::filesystem::path>& staged) const;
    // The file's configuration, or an empty one when there is none.
    DelugeConfigFile ReadConfig(const boost::filesystem::path& file) const;

    const boost::filesystem::path configDir;
    const boost::filesystem::path stateDir;
    IFileStreamProvider& fileStreamProvider;
    Reporter& report;
    const DelugeStateFiles existing;
    mutable std::mutex mutex;
    std::vector<DelugeStateFiles::Addition> added;  // guarded by mutex
    std::set<std::string> ids;                      // guarded by mutex
    // A written torrent's files in their commit order: its payload steps, then its ".torrent".
    struct CommitGroup {
        boost::filesystem::path head;
        boost::filesystem::path tail;
    };

    std::vector<CommitGroup> groups;            // of torrents with metadata; guarded by mutex
    std::map<std::string, std::string> labels;  // torrent id -> label id; guarded by mutex
};
