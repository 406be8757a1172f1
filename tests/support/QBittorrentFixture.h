#pragma once

#include <json/reader.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

// The profiles that the real qbittorrent-nox 4.5.2 and 5.1.0 wrote, with BT_backup files and with
// SQLite storage (scripts/make-qbittorrent-fixtures): tests/data/<name>/profile, and in
// expected.json what qBittorrent's API showed of each torrent, by its id.
struct QBittorrentFixture {
    std::string name;  // "qbittorrent452", "qbittorrent510-sqlite", ...
    bool sqlite = false;
    bool is5 = false;

    boost::filesystem::path Dir() const { return boost::filesystem::path(TM_TEST_DATA) / name; }

    Json::Value Expected() const {
        std::ifstream stream((Dir() / "expected.json").string());
        Json::Value value;
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors);
        return value;
    }

    // A copy of the fixture's profile directory at dir (which must not exist yet), so that a
    // test changes nothing of the repository's.
    void CopyProfile(const boost::filesystem::path& dir) const {
        namespace fs = boost::filesystem;
        const fs::path from = Dir() / "profile";
        for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
            const fs::path to = dir / fs::relative(it->path(), from);
            if (fs::is_directory(it->status())) {
                fs::create_directories(to);
            } else {
                fs::create_directories(to.parent_path());
                fs::copy_file(it->path(), to);
            }
        }
    }
};

inline std::vector<QBittorrentFixture> QBittorrentFixtures() {
    return {{"qbittorrent452", false, false},
            {"qbittorrent452-sqlite", true, false},
            {"qbittorrent510", false, true},
            {"qbittorrent510-sqlite", true, true}};
}

inline std::string PrintToString(const QBittorrentFixture& fixture) {
    return fixture.name;
}
