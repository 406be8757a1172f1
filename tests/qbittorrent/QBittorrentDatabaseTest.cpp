// QBittorrentDatabase on copies of the torrents.db files that qBittorrent 4.5.2 (schema 3) and
// 5.1.0 (schema 8, WAL mode) wrote: what it refuses, each in one line naming the file, and the
// columns it reads in place of the qBt-* keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "qbittorrent/QBittorrentDatabase.h"
#include "support/QBittorrentFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// The torrent whose columns are compared in detail; it is present in both fixture databases.
const char kIncomplete[] = "4b1b81763e6650acaa5da79dcde2c7875143cca2";

// The path of the fixture itself, not of a copy: a test that changes the file has to copy it
// first.
fs::path FixtureDatabase(const std::string& name) {
    return QBittorrentFixture{name}.Dir() / "profile" / "qBittorrent" / "data" / "torrents.db";
}

// Opening alone is tested, since the constructor does the checks. The database is closed again on
// return, so the function can be called repeatedly on the same file.
std::string ErrorOf(const fs::path& file) {
    try {
        QBittorrentDatabase database(file);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Runs sql on file through an ordinary connection, as a program that changes it would.
void Change(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // Closing the last connection to a WAL database moves the changes into the main file and
    // removes the -wal file. Without it the file would be refused for its unwritten changes
    // instead of the fault under test.
    sqlite3_close(db);
}

// One fault: apply damages a private copy of the database, and message is the part of the error
// that tells this fault from the others.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& file)> apply;
    const char* message;  // after "qBittorrent's database" / the file
};

class RefusedDatabase : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedDatabase, OneLineNamingTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "torrents.db";
    fs::copy_file(FixtureDatabase("qbittorrent510-sqlite"), file);
    GetParam().apply(file);
    const std::string error = ErrorOf(file);
    EXPECT_NE(error.find("\"" + file.string() + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedDatabase,
    testing::Values(
        Refusal{"OtherSchemaVersion",
                [](const fs::path& file) {
                    // Neither 3 nor 8, the two versions that the fixtures have and that are read.
                    Change(file, "UPDATE meta SET value = 5 WHERE name = 'version'");
                },
                "has schema version 5, which this program does not read"},
        Refusal{"NoSchemaVersion", [](const fs::path& file) { Change(file, "DELETE FROM meta"); },
                "no schema version"},
        Refusal{"NotADatabase",
                [](const fs::path& file) { WriteFile(file, std::string(4096, 'x')); },
                "file is not a database"},
        Refusal{"DamagedPage",
                [](const fs::path& file) {
                    // The first page stays intact, so SQLite still takes the file for a database
                    // and the fault lies in its content. The replacement is as long as the
                    // original, which keeps the other pages in place.
                    std::string bytes = ReadFile(file);
                    // The second page holds the table's rows; its header is overwritten.
                    bytes.replace(4096, 16, std::string(16, '\xff'));
                    WriteFile(file, bytes);
                },
                // SQLite 3.40 says "Page 2: ...", 3.46 "Tree 2 page 2: ...".
                "is damaged: "},
        Refusal{"UnwrittenChanges",
                [](const fs::path& file) { WriteFile(file.string() + "-wal", "frames"); },
                "has changes that are not in it yet"},
        Refusal{"HotJournal",
                [](const fs::path& file) { WriteFile(file.string() + "-journal", "pages"); },
                "has changes that are not in it yet"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock has to come from another process, because fcntl locks of the same process do not
// conflict with each other. One pipe tells the parent that the lock is held, the other tells the
// child to let go.
TEST(QBittorrentDatabase, RefusesADatabaseAnotherProcessHasLocked) {
    TempDir dir;
    const fs::path file = dir.path() / "torrents.db";
    fs::copy_file(FixtureDatabase("qbittorrent452-sqlite"), file);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A shared lock on the database file, as an SQLite reader in another process holds.
        const int fd = open(file.c_str(), O_RDONLY);
        struct flock lock {};
        // l_start and l_len stay zero from the initializer, which makes the lock cover the whole
        // file. A read lock needs only a descriptor open for reading.
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK does not wait, so a lock that cannot be had is reported as '0' at once.
        const char byte = fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        // Blocks until the parent has tried to open the database; the lock is held meanwhile and
        // ends with the process.
        char done;
        (void)!read(release[0], &done, 1);
        // The child must not return into the test runner. _exit() also runs no destructors or exit
        // handlers, so the child's copy of dir leaves the parent's folder alone.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    // Kept for later, so that the child is released and reaped before the message is checked.
    const std::string error = ErrorOf(file);
    (void)!write(release[1], "x", 1);
    // Only after the child has ended is its lock surely gone, which the second opening below
    // relies on.
    waitpid(child, nullptr, 0);
    EXPECT_NE(error.find("is in use by process " + std::to_string(child)), std::string::npos)
        << error;
    EXPECT_EQ(ErrorOf(file), "(nothing thrown)");  // once the lock is gone
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

// A path that an SQLite URI must escape: '?', '#', '%' and a space.
TEST(QBittorrentDatabase, OpensAFileWhosePathNeedsEscaping) {
    TempDir dir;
    // The "%20" is part of the folder name. Unescaped, a URI would turn it into a space, and '?'
    // would end the path and start the parameters.
    const fs::path file = dir.path() / "a?b#c%20 d" / "torrents.db";
    fs::create_directories(file.parent_path());
    fs::copy_file(FixtureDatabase("qbittorrent452-sqlite"), file);
    QBittorrentDatabase database(file);
    // The row count proves that the copied file was opened and not some other, empty one.
    EXPECT_EQ(database.RowCount(), 12u);
}

// 4.5's schema has a download_path column but qBittorrent 4.5.2 leaves it NULL; 5.1.0 fills it.
TEST(QBittorrentDatabase, ReadsTheColumnsOfBothSchemas) {
    for (const char* name : {"qbittorrent452-sqlite", "qbittorrent510-sqlite"}) {
        SCOPED_TRACE(name);
        const bool is5 = std::string(name).find("510") != std::string::npos;
        QBittorrentDatabase database(FixtureDatabase(name));
        EXPECT_EQ(database.SchemaVersion(), is5 ? 8 : 3);
        // Keeps the test from passing without a comparison if the torrent is not among the rows.
        bool found = false;
        for (std::size_t i = 0; i < database.RowCount(); ++i) {
            const QBittorrentDatabase::Row row = database.Read(i);
            EXPECT_FALSE(row.resume.empty());
            if (row.id != kIncomplete) {
                continue;
            }
            found = true;
            const std::string data = "/tmp/tm-fixtures/" + std::string(name) + "-data";
            EXPECT_EQ(row.facts.savePath.value_or(""), data + "/Final Place");
            // A missing value is turned into an empty string, which is what the older database is
            // expected to give.
            EXPECT_EQ(row.facts.downloadPath.value_or(""), is5 ? data + "/Incomplete" : "");
            EXPECT_EQ(row.facts.tags, std::vector<std::string>{"to watch"});
            EXPECT_TRUE(row.facts.firstLastPiecePriority);
            EXPECT_FALSE(row.facts.seedStatus);
            EXPECT_EQ(row.facts.queuePosition.value_or(-1), 2);
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
