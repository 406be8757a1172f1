#pragma once

#include <boost/filesystem/path.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "deluge/DelugeLabelConf.h"
#include "deluge/DelugeStateFiles.h"
#include "io/IFileStreamProvider.h"
#include "store/ITorrentTarget.h"
#include "store/Reporter.h"

// A Deluge 2 configuration directory written torrent by torrent: a new one (missing, empty, or
// with an empty "state" directory) or one Deluge has used. Write stages the torrent's payload
// steps (Deluge reads the files in place: see StageInPlacePayload, ".part" names renamed,
// missing 0-byte files made) and then "state/<id>.torrent" (box.metainfo byte for byte; <id> is
// libtorrent's, see DelugeTorrentId.h), and keeps the torrent's TorrentState entry and resume
// data (the shared libtorrent writer's, for the files as they will be; the source's last
// activity, either way, as libtorrent's last transfer both ways). A torrent without metadata
// gets neither a ".torrent" (one left from before is staged for removal) nor resume data, only
// its magnet link in the state, which is what Deluge 2.0.3 and 2.2.0 both load; its dates and
// times stay behind, which the reporter is told as a note.
//
// Finish stages the merged "state/torrents.fastresume" and then "state/torrents.state" (see
// DelugeStateFiles), each replacing its old version in one rename, after every payload step and
// ".torrent" (one chain: a state naming a torrent whose ".torrent" is not there yet loses it at
// Deluge's first exit), and the removal, with a backup, of "torrents.state.bak" and
// "torrents.fastresume.bak", stale copies Deluge reads whenever a main file is missing or
// unreadable. When torrents have labels, it stages "label.conf" with the first label of each
// (see MergeLabels) and "Label" among "core.conf"'s enabled plugins, every other option of both
// files kept.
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
    // A written torrent's files in their commit order: its payload steps, then its ".torrent".
    struct CommitGroup {
        boost::filesystem::path head;
        boost::filesystem::path tail;
    };

    const DelugeStateFiles existing;
    mutable std::mutex mutex;
    std::vector<DelugeStateFiles::Addition> added;  // guarded by mutex
    std::set<std::string> ids;                      // guarded by mutex
    std::vector<CommitGroup> groups;                // of torrents with metadata; guarded by mutex
    std::map<std::string, std::string> labels;      // torrent id -> label id; guarded by mutex
};
