#include "rtorrent/RTorrentTarget.h"

#include <utility>

#include "rtorrent/SessionWriter.h"

namespace {

const char* const kNoteTexts[] = {
    "rTorrent keeps no speed limit of a torrent's own (the rc's named throttles stand for them)",
    "rTorrent keeps no ratio limit of a torrent's own",
    "rTorrent keeps one label per torrent (custom1); the others are left out",
    "rTorrent finds no file renamed inside its torrent or kept under another name (\".part\"): "
    "it downloads them again",
    "rTorrent loads a torrent without trackers only with DHT on",
};

}  // namespace

RTorrentTarget::RTorrentTarget(boost::filesystem::path sessionDir,
                               IFileStreamProvider& fileStreamProvider)
    : sessionDir(std::move(sessionDir)), fileStreamProvider(fileStreamProvider) {}

void RTorrentTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    const SessionRecord record = WriteSessionTorrent(sessionDir, box, fileStreamProvider, staged);
    const bool losses[kKinds] = {
        box.downloadSpeedLimit.mode == Box::LimitMode::Enabled ||
            box.uploadSpeedLimit.mode == Box::LimitMode::Enabled,
        box.ratioLimit.mode == Box::LimitMode::Enabled,
        box.labels.size() > 1,
        record.filesElsewhere != 0,
        record.withoutTrackers,
    };
    for (int kind = 0; kind < kKinds; ++kind) {
        counts[kind] += losses[kind] ? 1 : 0;
    }
}

std::vector<std::string> RTorrentTarget::Notes() const {
    std::vector<std::string> notes;
    for (int kind = 0; kind < kKinds; ++kind) {
        const std::uint64_t count = counts[kind];
        if (count != 0) {
            notes.push_back(std::string(kNoteTexts[kind]) + ": " + std::to_string(count) +
                            (count == 1 ? " torrent" : " torrents"));
        }
    }
    return notes;
}
