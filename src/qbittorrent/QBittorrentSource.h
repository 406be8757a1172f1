#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "model/Box.h"
#include "qbittorrent/QBittorrentProfile.h"
#include "qbittorrent/QBittorrentSourceRecords.h"
#include "store/IForwardIterator.h"

class IFileStreamProvider;
class Reporter;

// Yields one Box per torrent of a qBittorrent 4.5 or 5.x profile (see QBittorrentSourceRecords
// for where the torrents are read from): libtorrent's resume data through the shared reader
// (libtorrent/ResumeReader.h), then what qBittorrent keeps itself (QBittorrentFacts) on top:
//   - savePath is where the data is now (the resume data's "save_path": under Automatic Torrent
//     Management the resolved category folder, for an unfinished torrent with a download path
//     the download folder); completedSavePath the final save path when the data is elsewhere;
//   - isPaused: stopped; isForced: force-started; name: the display name when the user gave one;
//   - labels: the category first, then the tags; firstLastPiecesFirst;
//   - ratioLimit and idleSeedingLimit (5.x's inactive seeding time limit, minutes): -2 the
//     global limit, -1 none, else the torrent's own;
//   - file priorities on qBittorrent's scale: 0 skip, 1 to 4 normal, 5 and 6 high, 7 maximum;
//   - queuePosition: the stored place of an unfinished torrent; finished ones have none;
//   - infoHash: the v1 SHA-1 of the info dictionary (checked), infoHashV2 a hybrid's v2 hash,
//     whose first 40 digits are qBittorrent's id; a magnet's link is rebuilt from its info-hash,
//     name and trackers.
// A piece that holds bytes of a skipped file is not present in blocks: libtorrent keeps a
// skipped file's share of a piece in "<save path>/.<id>.parts", and a target that reads every
// piece from the files would not find it there.
//
// A torrent whose record cannot be read or converted is thrown once as TorrentError (its id,
// and its name when known) and skipped; the next call goes on. Qualities qBittorrent has but Box
// cannot carry (the seeding time limit, the content layout, the stop condition) are dropped;
// qBittorrent 4.5's database, which keeps no download path, is noted once to the reporter.
//
// Thread-safe: Next may run on several threads at once. SizeHint is the number of records (files
// in BT_backup or rows of the database). The provider and the reporter must outlive the iterator.
class QBittorrentSource : public IForwardIterator<Box> {
public:
    // Throws Exception (one line) when the profile's torrents cannot be listed or its database
    // is refused (see QBittorrentDatabase).
    QBittorrentSource(const QBittorrentProfile& profile, IFileStreamProvider& fileStreamProvider,
                      Reporter& reporter);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }
    std::optional<std::uint64_t> SizeHint() const override;

private:
    Box Convert(const QBittorrentRecord& record) const;

    QBittorrentSourceRecords records;
    Reporter& reporter;
    std::mutex mutex;
    std::size_t position = 0;  // guarded by mutex
};
