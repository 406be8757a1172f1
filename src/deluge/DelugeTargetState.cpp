/*
 * Maps a box to the plain values of one Deluge state entry, checks them and writes them as a
 * pickled object. MakeTorrentState copies text as it finds it, so CheckTorrentState has to pass
 * the result before WriteTorrentState puts it in a state file. The functions share no state;
 * everything travels in the DelugeTorrentState.
 */
#include "deluge/DelugeTargetState.h"

#include "common/Printable.h"
#include "common/TorrentError.h"
#include "libtorrent/FilePriority.h"

namespace {

// Unpickling looks the class up by this module and name, so both must match Deluge's own exactly.
const char kModule[] = "deluge.core.torrentmanager";
const char kClass[] = "TorrentState";

constexpr double kBytesPerKiB = 1024.0;

// Strict UTF-8: what PickleWriter::IsStr takes but a surrogate (ED A0..BF ..), which Python
// would read as an escape of another byte and Deluge could not hand to libtorrent.
bool IsUtf8(const std::string& text) {
    // In valid UTF-8 the byte ED occurs only as the first of three. ED 9F BF (U+D7FF) passes this
    // loop, while ED A0 80 (U+D800) is refused. An ED at the very end is left to IsStr.
    for (std::size_t at = text.find('\xed'); at != std::string::npos;
         at = text.find('\xed', at + 1)) {
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xa0) {
            return false;
        }
    }
    return PickleWriter::IsStr(text);
}

void CheckText(const std::string& text, const char* what, const Box& box) {
    if (!IsUtf8(text)) {
        throw TorrentError(box.infoHash, box.name,
                           std::string(what) + " is not UTF-8: \"" + Printable(text) + "\"");
    }
}

// Writes only the value; the caller has written the key. Absent trackers become None and an empty
// list becomes [], two cases MakeTorrentState keeps apart.
void WriteTrackers(PickleWriter& out, const DelugeTorrentState& state) {
    if (!state.trackers) {
        out.None();
        return;
    }
    out.BeginList();
    for (const DelugeTorrentState::Tracker& tracker : *state.trackers) {
        out.BeginDict().Str("url").Str(tracker.url).Str("tier").Int(tracker.tier).End();
    }
    out.End();
}

}  // namespace

double DelugeSpeedLimit(const Box::Limit& limit) {
    if (limit.mode != Box::LimitMode::Enabled || !(limit.value > 0)) {
        return -1.0;
    }
    // The fraction is kept, so a small limit does not round down to 0: 512 B/s gives 0.5.
    return limit.value / kBytesPerKiB;
}

DelugeTorrentState MakeTorrentState(const Box& box, const std::string& torrentId, bool finished) {
    DelugeTorrentState state;
    state.torrentId = torrentId;
    state.savePath = box.savePath;
    state.paused = box.isPaused;
    state.maxDownloadSpeed = DelugeSpeedLimit(box.downloadSpeedLimit);
    state.maxUploadSpeed = DelugeSpeedLimit(box.uploadSpeedLimit);
    // A missing, zero or negative count keeps the default of -1, unlimited.
    if (box.maxConnections && *box.maxConnections > 0) {
        state.maxConnections = *box.maxConnections;
    }
    // A ratio limit of 0 is a real limit here, unlike a speed limit of 0. In other modes
    // stopAtRatio stays false and the default ratio is not applied.
    if (box.ratioLimit.mode == Box::LimitMode::Enabled && box.ratioLimit.value >= 0) {
        state.stopAtRatio = true;
        state.stopRatio = box.ratioLimit.value;
    }
    const bool hasMetadata = !box.metainfo.empty();
    if (hasMetadata) {
        // Priorities are matched to files by position, so they must follow the order of box.files.
        for (const Box::FileInfo& file : box.files) {
            state.filePriorities.push_back(LibtorrentFilePriority(file));
        }
    } else {
        state.magnet = box.magnetUri;
    }
    // Left unset only for a torrent with metadata and no trackers in the box; a magnet gets at
    // least an empty list.
    if (!hasMetadata || !box.trackers.empty()) {
        state.trackers.emplace();
        // The outer index becomes the tier: {{a, b}, {c}} gives a and b tier 0 and c tier 1.
        for (std::size_t tier = 0; tier < box.trackers.size(); ++tier) {
            for (const std::string& url : box.trackers[tier]) {
                state.trackers->push_back({url, static_cast<std::int64_t>(tier)});
            }
        }
    }
    // Only a torrent that is both started and forced leaves automatic management. A paused one
    // stays in it even if the source also marks it forced.
    state.autoManaged = box.isPaused || !box.isForced;
    state.isFinished = finished;
    state.prioritizeFirstLast = box.firstLastPiecesFirst.value_or(false);
    state.sequentialDownload = box.sequentialDownload.value_or(false);
    // Moving is on only when the completed path is set and differs from the save path. Otherwise
    // the path field still gets the save path, so it is not left empty beside a set save path.
    state.moveCompleted = !box.completedSavePath.empty() && box.completedSavePath != box.savePath;
    state.moveCompletedPath = state.moveCompleted ? box.completedSavePath : box.savePath;
    state.name = box.name;
    return state;
}

// Covers the text taken from the box. The file name, owner and storage mode keep the struct's
// fixed defaults in MakeTorrentState, and so are not checked.
void CheckTorrentState(const DelugeTorrentState& state, const Box& box) {
    CheckText(state.savePath, "save path", box);
    CheckText(state.moveCompletedPath, "completed save path", box);
    CheckText(state.name, "name", box);
    if (state.magnet) {
        CheckText(*state.magnet, "magnet link", box);
        // A plain, case-sensitive search: a link whose only topic is "xt=urn:btmh:" is refused
        // too.
        if (state.magnet->find("xt=urn:btih:") == std::string::npos) {
            throw TorrentError(
                box.infoHash, box.name,
                "magnet link has no \"xt=urn:btih:\": \"" + Printable(*state.magnet) + "\"");
        }
    }
    // Absent trackers are treated as an empty list, so the loop does nothing for them.
    for (const DelugeTorrentState::Tracker& tracker :
         state.trackers.value_or(std::vector<DelugeTorrentState::Tracker>())) {
        CheckText(tracker.url, "tracker URL", box);
    }
}

// The object is a flat run of keys, each followed by exactly one value. Leaving out a value, or an
// End for a nested list, would make the next key be taken as data.
void WriteTorrentState(PickleWriter& out, const DelugeTorrentState& state) {
    out.BeginObject(kModule, kClass);
    out.Str("torrent_id").Str(state.torrentId);
    out.Str("filename").Str(state.filename);
    out.Str("trackers");
    WriteTrackers(out, state);
    out.Str("storage_mode").Str(state.storageMode);
    out.Str("paused").Bool(state.paused);
    out.Str("save_path").Str(state.savePath);
    out.Str("max_connections").Int(state.maxConnections);
    out.Str("max_upload_slots").Int(state.maxUploadSlots);
    out.Str("max_upload_speed").Float(state.maxUploadSpeed);
    out.Str("max_download_speed").Float(state.maxDownloadSpeed);
    out.Str("prioritize_first_last").Bool(state.prioritizeFirstLast);
    out.Str("sequential_download").Bool(state.sequentialDownload);
    out.Str("file_priorities").BeginList();
    for (const std::int64_t priority : state.filePriorities) {
        out.Int(priority);
    }
    out.End();
    // Written as it stands, so the final queue number must be set in state before this call.
    out.Str("queue").Int(state.queue);
    out.Str("auto_managed").Bool(state.autoManaged);
    out.Str("is_finished").Bool(state.isFinished);
    out.Str("stop_ratio").Float(state.stopRatio);
    out.Str("stop_at_ratio").Bool(state.stopAtRatio);
    out.Str("remove_at_ratio").Bool(state.removeAtRatio);
    out.Str("move_completed").Bool(state.moveCompleted);
    out.Str("move_completed_path").Str(state.moveCompletedPath);
    out.Str("magnet");
    // The key is written in both cases; a torrent with metadata has None as its value.
    if (state.magnet) {
        out.Str(*state.magnet);
    } else {
        out.None();
    }
    out.Str("owner").Str(state.owner);
    out.Str("shared").Bool(state.shared);
    out.Str("super_seeding").Bool(state.superSeeding);
    out.Str("name").Str(state.name);
    out.End();
}
