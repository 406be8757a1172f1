/*
 * Hands each Box to WriteSessionTorrent and then tells the reporter what the session form leaves
 * out. Limits and labels are judged from the box, files and trackers from the SessionRecord that
 * the writing returns. Nothing is kept from one call to the next.
 */
#include "rtorrent/RTorrentTarget.h"

#include <utility>

#include "rtorrent/SessionWriter.h"

RTorrentTarget::RTorrentTarget(boost::filesystem::path sessionDir,
                               IFileStreamProvider& fileStreamProvider, Reporter& report)
    : sessionDir(std::move(sessionDir)), fileStreamProvider(fileStreamProvider), report(report) {}

void RTorrentTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    // Comes before the notes: when it throws, the torrent is not written and no note is made about
    // it.
    const SessionRecord record = WriteSessionTorrent(sessionDir, box, fileStreamProvider, staged);
    if (box.downloadSpeedLimit.mode == Box::LimitMode::Enabled ||
        box.uploadSpeedLimit.mode == Box::LimitMode::Enabled) {
        report.Note(
            "rTorrent keeps no speed limit of a torrent's own (the rc's named throttles "
            "stand for them)");
    }
    if (box.ratioLimit.mode == Box::LimitMode::Enabled) {
        report.Note("rTorrent keeps no ratio limit of a torrent's own");
    }
    // An empty or single label loses nothing, so the note starts at two.
    if (box.labels.size() > 1) {
        report.Note("rTorrent keeps one label per torrent (custom1); the others are left out");
    }
    if (record.filesElsewhere != 0) {
        report.Note(
            "rTorrent finds no file renamed inside its torrent, or kept under another "
            "name: it downloads them again");
    }
    if (record.withoutTrackers) {
        report.Note("rTorrent loads a torrent without trackers only with DHT on");
    }
}
