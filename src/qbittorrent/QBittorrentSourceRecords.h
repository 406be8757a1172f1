#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/Value.h"
#include "model/MetainfoBytes.h"
#include "qbittorrent/QBittorrentDatabase.h"
#include "qbittorrent/QBittorrentFacts.h"
#include "qbittorrent/QBittorrentProfile.h"

class IFileStreamProvider;

// One torrent of a qBittorrent profile as qBittorrent keeps it.
struct QBittorrentRecord {
    std::string id;          // qBittorrent's id: 40 lower-case hex digits (see CheckIdentity)
    std::string resumeName;  // names the resume data in messages: a file, or the database's row
    Document resume;         // libtorrent's resume dictionary, decoded
    // The metainfo's bytes (the ".torrent" file, the "metadata" column, or an "info" dictionary
    // of the resume data wrapped as one); empty for a magnet without metadata.
    MetainfoBytes metainfo;
    Document metainfoDocument;  // metainfo decoded (see MetainfoBytes::Decoded); null for a magnet
    const Value* info = nullptr;  // the metainfo's info dictionary, in metainfoDocument
    QBittorrentFacts facts;
};

// The torrents of a qBittorrent profile, from where qBittorrent itself would load them: the
// database data/torrents.db when it exists, whatever "Session\ResumeDataStorageType" says (as
// qBittorrent does; the BT_backup files beside it are then ignored), else the BT_backup files,
// "<id>.fastresume" with "<id>.torrent" when the torrent has metadata, and "queue" for the
// download queue. Only reads: nothing of the profile is written, locked or created.
//
// Queue positions: the line of "queue" (0 first), or the database's queue_position. Both hold
// only unfinished torrents, except that qBittorrent 5.1's database keeps the position a finished
// torrent had before it finished; facts.queuePosition is as stored, and the caller ranks only
// the unfinished torrents by it.
//
// Read is thread-safe. The provider must outlive the object.
class QBittorrentSourceRecords {
public:
    // Lists BT_backup, or opens the database (see QBittorrentDatabase, whose one-line Exception
    // refuses the run). Throws Exception when BT_backup cannot be listed or "queue" not read.
    QBittorrentSourceRecords(const QBittorrentProfile& profile,
                             IFileStreamProvider& fileStreamProvider);

    std::size_t Count() const;
    // The database read, or null when the files are.
    const QBittorrentDatabase* Database() const { return database.get(); }

    // The record at index (< Count()). Throws TorrentError with the id (the file's or the row's)
    // when the resume data does not decode or is not a dictionary, its qBt-* keys are of the
    // wrong kind, the metainfo cannot be read, does not decode or has no info dictionary, or the
    // hashes do not match the id (see CheckIdentity).
    QBittorrentRecord Read(std::size_t index) const;

private:
    QBittorrentRecord ReadFiles(std::size_t index) const;
    QBittorrentRecord ReadRow(std::size_t index) const;

    boost::filesystem::path backupDir;
    IFileStreamProvider& fileStreamProvider;
    std::unique_ptr<QBittorrentDatabase> database;
    std::vector<std::string> ids;               // of the files, sorted
    std::map<std::string, std::int64_t> queue;  // id -> line of "queue"
};

// Checks that the decoded resume data is that of the torrent id: its "info-hash" (20 bytes) is
// id for a v1 torrent, and for one with a v2 hash ("info-hash2", 32 bytes, not all zero) id is
// its first 20 bytes, as libtorrent 2.0 names such a torrent; info, the metainfo's info
// dictionary (null for a magnet), must have "info-hash" as its SHA-1. Throws
// TorrentError(id, name, reason) otherwise, the name being the resume data's "name".
void CheckIdentity(const std::string& id, const Value& resume, const Value* info,
                   const std::string& resumeName);
