/*
 * Reads torrents and their settings out of qBittorrent's SQLite database without altering it. The
 * constructor first refuses a file that is locked or has pending changes, then opens it as
 * immutable, checks its integrity and schema version, and collects the row ids in order. Read
 * later turns an index into one of those ids and fetches that single row, with ReadFacts
 * translating the setting columns. Column positions tie the SELECT lists to the numbers used in
 * Read and ReadFacts, so they must change together. All reads share one connection under a mutex.
 */
#include "qbittorrent/QBittorrentDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <optional>

#include "common/Exception.h"

namespace fs = boost::filesystem;

namespace {

const std::vector<int> kVersions = {3, 8};  // qBittorrent 4.5 and 5.1
const int kFirstVersionWithShareLimits = 8;

// The columns read, in this order; SELECT lists them.
const char kColumns[] =
    "torrent_id, libtorrent_resume_data, metadata, queue_position, name, category, tags, "
    "target_save_path, download_path, content_layout, ratio_limit, seeding_time_limit, "
    "has_outer_pieces_priority, has_seed_status, operating_mode, stopped, stop_condition";
// Appended after the 17 columns of kColumns (0 to 16), so these two are read as columns 17 and 18.
const char kShareLimitColumns[] = ", inactive_seeding_time_limit, share_limit_action";

// file as an SQLite URI that opens it read-only and immutable: every byte that is not
// unreserved or '/' percent-encoded ('?', '#' and '%' must be).
std::string ImmutableUri(const fs::path& file) {
    std::string uri = "file:";
    const std::string path = fs::absolute(file).string();
    for (const char c : path) {
        // Unsigned, so that a byte above 0x7F is formatted as two digits instead of a
        // sign-extended negative number.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            uri += c;
        } else {
            // Room for '%', two hexadecimal digits and the terminator: a space becomes "%20".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "?mode=ro&immutable=1";
}

// The process that holds a POSIX lock on file (SQLite's locks), or 0 when none does or the file
// cannot be opened. Opening it read-only and asking changes nothing.
pid_t LockHolder(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging should the path be a FIFO without a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    // Asks about a write lock because both read and write locks conflict with one. The zeroed
    // start and length cover the whole file, and F_GETLK sets l_type to F_UNLCK when nothing
    // stands in the way.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return locked ? lock.l_pid : 0;
}

bool IsNonEmptyFile(const fs::path& file) {
    boost::system::error_code error;
    // A missing file is not a regular one and gives false. If the size cannot be read, file_size
    // returns its largest value, and the test of error after it makes the result false.
    return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0 && !error;
}

// Refuses a database that may change while it is read, or whose last changes are not in it.
void CheckNotInUse(const fs::path& file) {
    const std::string quoted = "qBittorrent's database \"" + file.string() + "\"";
    // In WAL mode SQLite coordinates its readers and writers through locks on the "-shm" file, so
    // the database file alone would not tell enough.
    for (const char* suffix : {"", "-shm"}) {
        const pid_t holder = LockHolder(file.string() + suffix);
        if (holder != 0) {
            throw Exception(quoted + " is in use by process " + std::to_string(holder) +
                            ": quit qBittorrent, then run again");
        }
    }
    // An immutable open ignores these files, so changes still waiting in them would be silently
    // absent from what is read. Empty ones hold nothing and are accepted.
    for (const char* suffix : {"-wal", "-journal"}) {
        if (IsNonEmptyFile(file.string() + suffix)) {
            throw Exception(quoted + " has changes that are not in it yet (\"" + file.string() +
                            suffix +
                            "\"): start qBittorrent and quit it once, so that it writes them "
                            "in, then run again");
        }
    }
}

// The first line of quick_check's report that says what is wrong ("Page 2: btreeInitPage()
// returns error code 11"), without the lines that only name the database.
std::string FirstFinding(const std::string& report) {
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end;
        const std::string line = report.substr(start, end - start);
        if (!line.empty() && line.compare(0, 3, "***") != 0) {
            return line;
        }
        // Steps over the newline. After the last line end is the report's size, so start passes it
        // and the loop ends.
        start = end + 1;
    }
    return "SQLite's quick_check failed";
}

// Owns one prepared statement and finalizes it on destruction, which is why it cannot be copied. A
// failed prepare leaves it null: callers test IsValid before Step, and finalizing null does
// nothing. The column readers apply to the current row, after Step returned SQLITE_ROW.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return statement != nullptr; }
    sqlite3_stmt* Get() const { return statement; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(statement); }

    bool IsNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement, column); }
    std::string Bytes(int column) const {
        // The blob is asked for before its size, the order SQLite recommends, since fetching the
        // value may convert it. The bytes are copied because the pointer does not outlive the next
        // step or the finalize. NULL and a zero-length blob both give a null pointer, hence an
        // empty string.
        const void* data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }
    std::optional<std::string> OptionalBytes(int column) const {
        // The type is tested first, as SQLite leaves it undefined once a value has been converted.
        return IsNull(column) ? std::nullopt : std::optional<std::string>(Bytes(column));
    }

private:
    sqlite3_stmt* statement = nullptr;
};

QBittorrentFacts ReadFacts(const Statement& row, int version) {
    QBittorrentFacts facts;
    facts.queuePosition = row.Int(3);
    // A negative number in the column means the torrent has no place in the queue.
    if (*facts.queuePosition < 0) {
        facts.queuePosition.reset();
    }
    facts.name = row.OptionalBytes(4).value_or("");
    facts.category = row.OptionalBytes(5).value_or("");
    facts.tags = SplitTags(row.OptionalBytes(6).value_or(""));
    facts.savePath = row.OptionalBytes(7);
    facts.downloadPath = row.OptionalBytes(8);
    // An empty path is treated like NULL, so later code has one form of "not set" to handle.
    for (std::optional<std::string>* path : {&facts.savePath, &facts.downloadPath}) {
        if (*path && (*path)->empty()) {
            path->reset();
        }
    }
    facts.contentLayout = row.Bytes(9);
    // Stored in thousandths: 1500 becomes 1.5, and -2000 becomes -2.
    facts.ratioLimit = static_cast<double>(row.Int(10)) / 1000;
    facts.seedingTimeLimit = row.Int(11);
    facts.firstLastPiecePriority = row.Int(12) != 0;
    facts.seedStatus = row.Int(13) != 0;
    facts.stopped = row.Int(15) != 0;
    // A stopped torrent is not reported as forced, even when its operating mode says "Forced".
    facts.forced = !facts.stopped && row.Bytes(14) == "Forced";
    facts.stopCondition = row.Bytes(16);
    // Columns 17 and 18 are selected under this same condition; for version 3 both facts keep
    // their defaults.
    if (version >= kFirstVersionWithShareLimits) {
        facts.inactiveSeedingTimeLimit = row.Int(17);
        facts.shareLimitAction = row.Bytes(18);
    }
    return facts;
}

}  // namespace

QBittorrentDatabase::QBittorrentDatabase(const fs::path& file) : file(file) {
    // Must come before the open: an immutable connection takes no locks and would not notice
    // another program writing.
    CheckNotInUse(file);
    const int opened = sqlite3_open_v2(ImmutableUri(file).c_str(), &db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (opened != SQLITE_OK) {
        // A failed open usually still yields a handle that carries the message and has to be
        // closed; without one, the result code alone supplies the text. The message is copied
        // before the close frees it.
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close(db);
        db = nullptr;
        throw Exception("Unable to read qBittorrent's database \"" + file.string() +
                        "\": " + reason);
    }
    // The destructor does not run when a constructor throws, so the handler closes db itself. The
    // statements live inside the try block and are finalized before the handler starts;
    // sqlite3_close refuses a connection with statements still open.
    try {
        Statement check(db, "PRAGMA quick_check");
        if (!check.IsValid() || check.Step() != SQLITE_ROW) {
            Fail("");
        }
        // quick_check answers with the single row "ok" when it finds nothing wrong, otherwise with
        // its findings.
        if (check.Bytes(0) != "ok") {
            throw Exception("qBittorrent's database \"" + file.string() +
                            "\" is damaged: " + FirstFinding(check.Bytes(0)));
        }
        Statement meta(db, "SELECT value FROM meta WHERE name = 'version'");
        if (!meta.IsValid() || meta.Step() != SQLITE_ROW) {
            Fail("no schema version");
        }
        const std::int64_t found = meta.Int(0);
        if (std::find(kVersions.begin(), kVersions.end(), found) == kVersions.end()) {
            throw Exception("qBittorrent's database \"" + file.string() + "\" has schema version " +
                            meta.Bytes(0) +
                            ", which this program does not read (it reads version 3, of "
                            "qBittorrent 4.5, and 8, of qBittorrent 5.1)");
        }
        version = static_cast<int>(found);
        Statement ids(db, "SELECT id FROM torrents ORDER BY id");
        // A statement that could not be prepared skips the loop and ends in Fail below.
        int step = ids.IsValid() ? ids.Step() : SQLITE_ERROR;
        for (; step == SQLITE_ROW; step = ids.Step()) {
            rowIds.push_back(ids.Int(0));
        }
        // The loop also stops on an error, so only SQLITE_DONE proves that the list of ids is
        // complete.
        if (step != SQLITE_DONE) {
            Fail("");
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
}

QBittorrentDatabase::~QBittorrentDatabase() {
    sqlite3_close(db);
}

// With an empty what, the reason is SQLite's message for the latest failed call on db, so call it
// before using the connection again.
void QBittorrentDatabase::Fail(const std::string& what) const {
    throw Exception("Unable to read qBittorrent's database \"" + file.string() +
                    "\": " + (what.empty() ? sqlite3_errmsg(db) : what));
}

QBittorrentDatabase::Row QBittorrentDatabase::Read(std::size_t index) {
    // Declared before the statement, so the statement is finalized while the lock is still held.
    const std::lock_guard<std::mutex> lock(mutex);
    Statement row(db, std::string("SELECT ") + kColumns +
                          (version >= kFirstVersionWithShareLimits ? kShareLimitColumns : "") +
                          " FROM torrents WHERE id = ?");
    // The id is bound to the single "?"; at() throws std::out_of_range for an index past the last
    // row.
    if (!row.IsValid() || sqlite3_bind_int64(row.Get(), 1, rowIds.at(index)) != SQLITE_OK ||
        row.Step() != SQLITE_ROW) {
        Fail("");
    }
    Row result;
    result.id = row.Bytes(0);
    result.resume = row.Bytes(1);
    result.metadata = row.Bytes(2);
    result.facts = ReadFacts(row, version);
    return result;
}
