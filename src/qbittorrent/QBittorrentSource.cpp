/*
 * Turns the records of a qBittorrent profile into Boxes, one per successful call of Next. Next
 * takes an index under the mutex and has QBittorrentSourceRecords read that record; Convert then
 * fills the Box from libtorrent's resume data and lays qBittorrent's own facts over it. The order
 * inside Convert matters, since later steps use the name, the save path and the blocks that
 * earlier ones set. Between calls only position changes here.
 */
#include "qbittorrent/QBittorrentSource.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "codec/Field.h"
#include "common/Hex.h"
#include "common/TorrentError.h"
#include "libtorrent/FilePriority.h"
#include "libtorrent/ResumeReader.h"
#include "libtorrent/TorrentInfo.h"
#include "model/BoxPriority.h"
#include "model/MagnetLink.h"
#include "qbittorrent/QBittorrentSourcePieces.h"
#include "store/Reporter.h"

namespace {

const int kSchemaWithoutDownloadPath = 3;  // qBittorrent 4.5's database
const char kNoDownloadPathNote[] =
    "qBittorrent 4.5 keeps no download path in its database: the data was taken in the folder "
    "it is in now, to be moved to the save path when complete";

// qBittorrent's file priorities are libtorrent's numbers, of which it offers 0 (do not
// download), 1 (normal), 6 (high) and 7 (maximum) and shows every other as normal: 1 to 4 are
// normal here, 5 and up libtorrent's own high ranks.
void ApplyQBittorrentFilePriority(std::int32_t value, Box::FileInfo& file) {
    // A value of 2, for example, first gets the shared libtorrent mapping and then kNormalPriority
    // over it, while 0 and 5 to 7 keep what the shared mapping gave.
    const std::int32_t libtorrentDefault = 4;
    ApplyLibtorrentFilePriority(value, file);
    if (value > 0 && value <= libtorrentDefault) {
        file.priority = kNormalPriority;
    }
}

// qBittorrent's share limits: -2 the global one, -1 none, else the torrent's own.
Box::Limit ShareLimit(double value) {
    // For -2, or another negative value but -1, the limit stays as constructed. 0 is a real limit:
    // Enabled with the value 0.
    Box::Limit limit;
    if (value == -1) {
        limit.mode = Box::LimitMode::Disabled;
    } else if (value >= 0) {
        limit.mode = Box::LimitMode::Enabled;
        limit.value = value;
    }
    return limit;
}

// The category first, then the tags, each once.
std::vector<std::string> Labels(const QBittorrentFacts& facts) {
    std::vector<std::string> labels;
    if (!facts.category.empty()) {
        labels.push_back(facts.category);
    }
    for (const std::string& tag : facts.tags) {
        // A tag equal to the category is left out too: category "hd" with tags "hd", "new" gives
        // "hd", "new".
        if (std::find(labels.begin(), labels.end(), tag) == labels.end()) {
            labels.push_back(tag);
        }
    }
    return labels;
}

// Flattens the tracker tiers into one list in tier order. The box needs its infoHash, name and
// trackers set before the call.
std::string MagnetLinkOf(const Box& box) {
    MagnetUri magnet;
    magnet.infoHash = box.infoHash;
    magnet.name = box.name;
    for (const std::vector<std::string>& tier : box.trackers) {
        magnet.trackers.insert(magnet.trackers.end(), tier.begin(), tier.end());
    }
    return FormatMagnetLink(magnet);
}

}  // namespace

QBittorrentSource::QBittorrentSource(const QBittorrentProfile& profile,
                                     IFileStreamProvider& fileStreamProvider, Reporter& reporter)
    : records(profile, fileStreamProvider), reporter(reporter) {}

bool QBittorrentSource::Next(Box& box) {
    std::size_t index = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (position >= records.Count()) {
            return false;
        }
        // The index is used up before the record is read, so a record that throws is not tried
        // again and the next call goes on with the following one.
        index = position++;
    }
    // Done outside the lock, so that threads read and convert at the same time. When this throws,
    // box is not assigned.
    box = Convert(records.Read(index));
    return true;
}

std::optional<std::uint64_t> QBittorrentSource::SizeHint() const {
    return records.Count();
}

Box QBittorrentSource::Convert(const QBittorrentRecord& record) const {
    const QBittorrentFacts& facts = record.facts;
    Box box;
    try {
        const Field resume(record.resume.Root(), record.resumeName);
        TorrentInfo info;
        if (record.info != nullptr) {
            info = ReadTorrentInfo(Field(*record.info, record.resumeName));
        }
        ReadLibtorrentResume(resume, record.info != nullptr ? &info : nullptr,
                             ApplyQBittorrentFilePriority, box);
        box.infoHash = BytesToHex(resume["info-hash"].Bytes());
    } catch (const FieldError& error) {
        // box.name may hold the resume data's name if the reader got that far before the error,
        // and serves when the user gave none.
        throw TorrentError(record.id, facts.name.empty() ? box.name : facts.name, error.what());
    }
    box.metainfo = record.metainfo;
    if (!facts.name.empty()) {
        box.name = facts.name;
    }
    if (record.info == nullptr) {
        // Must follow the info-hash and the name above, as the link is built from the box.
        box.magnetUri = MagnetLinkOf(box);
    }
    if (facts.savePath && *facts.savePath != box.savePath) {
        // With the data in "/dl" and the save path "/data", this becomes "/data"; when the two are
        // equal it is left unset.
        box.completedSavePath = *facts.savePath;
        const QBittorrentDatabase* database = records.Database();
        if (!facts.downloadPath && database != nullptr &&
            database->SchemaVersion() == kSchemaWithoutDownloadPath) {
            reporter.Note(kNoDownloadPathNote);
        }
    }
    box.isPaused = facts.stopped;
    // Stopped wins over forced, so a box is not both paused and forced.
    box.isForced = facts.forced && !facts.stopped;
    box.labels = Labels(facts);
    box.ratioLimit = ShareLimit(facts.ratioLimit);
    box.idleSeedingLimit = ShareLimit(static_cast<double>(facts.inactiveSeedingTimeLimit));
    box.firstLastPiecesFirst = facts.firstLastPiecePriority;
    // Must be asked before DropPiecesOfSkippedFiles: that call also clears blocks a wanted file
    // shares with a skipped one, and a finished torrent would then look unfinished and get a queue
    // place.
    if (!HasEveryWantedByte(box)) {
        box.queuePosition = facts.queuePosition;
    }
    DropPiecesOfSkippedFiles(box);
    return box;
}
