#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qbittorrent/QBittorrentFacts.h"

struct sqlite3;

// qBittorrent's SQLite resume storage ("Session\ResumeDataStorageType=SQLite"): data/torrents.db,
// one row per torrent in the table "torrents", read through SQLite's C library. Schema version 3
// (meta "version", qBittorrent 4.5) and 8 (qBittorrent 5.1, which adds the inactive seeding
// limit, the share limit action and SSL columns) are read; the columns take the place of the
// "qBt-*" keys, and "libtorrent_resume_data" holds the libtorrent keys alone.
//
// Nothing of the profile changes: the file is opened with SQLite's "immutable" URI parameter,
// which takes no lock and makes no "-wal"/"-shm" file (a plain read-only open of 5.1's database,
// which is in WAL mode, creates both). Since an immutable database must not change while it is
// read, one that is in use is refused first.
//
// Read is thread-safe (one connection, used under a mutex; the row's bytes are copied out).
class QBittorrentDatabase {
public:
    struct Row {
        std::string id;        // torrent_id: 40 hexadecimal digits, as stored
        std::string resume;    // libtorrent_resume_data, bencoded
        std::string metadata;  // the metainfo's bytes; empty for a magnet (NULL)
        QBittorrentFacts facts;
    };

    // Opens and checks file. Throws Exception, one line naming the file, when another program
    // holds a lock on it or it has a non-empty "-wal" or "-journal" beside it (qBittorrent runs,
    // or did not close it), when SQLite cannot read it or finds it damaged (quick_check), or when
    // its schema version is not 3 or 8 (the message names the version found).
    explicit QBittorrentDatabase(const boost::filesystem::path& file);
    ~QBittorrentDatabase();

    QBittorrentDatabase(const QBittorrentDatabase&) = delete;
    QBittorrentDatabase& operator=(const QBittorrentDatabase&) = delete;

    const boost::filesystem::path& File() const { return file; }
    int SchemaVersion() const { return version; }
    std::size_t RowCount() const { return rowIds.size(); }

    // The row at index (< RowCount(), in the table's order). Throws Exception naming the file and
    // SQLite's reason when the row cannot be read.
    Row Read(std::size_t index);

private:
    void Fail(const std::string& what) const;

    boost::filesystem::path file;
    sqlite3* db = nullptr;
    int version = 0;
    std::vector<std::int64_t> rowIds;
    std::mutex mutex;  // guards db once constructed
};
