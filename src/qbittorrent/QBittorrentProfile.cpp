/*
 * Works out from a directory where a qBittorrent profile keeps its data and its configuration, and
 * whether qBittorrent would load torrents from the BT_backup files there. FindProfile recognises a
 * profile that exists; FindTargetProfile asks it first and lays out a new one only for a missing
 * or empty directory. The paths they return are what CheckResumeStorage needs to look for the
 * database and the setting. The functions keep no state between calls and look at the disk anew
 * each time.
 */
#include "qbittorrent/QBittorrentProfile.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <locale>
#include <string>

#include "common/Exception.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"
#include "store/CurrentEnvironment.h"

namespace fs = boost::filesystem;

namespace {

const char kAppName[] = "qBittorrent";
const char kBackupDir[] = "BT_backup";
const char kConfigFile[] = "qBittorrent.conf";
const char kDatabaseFile[] = "torrents.db";

// A base directory from the environment: the XDG variable when it holds an absolute path, else
// home + fallback.
fs::path XdgDir(const ClientEnvironment& environment, const char* variable, const char* fallback) {
    const fs::path xdg = environment.Variable(variable);
    // A relative value is passed over, as the XDG base directory specification asks.
    if (xdg.is_absolute()) {
        return xdg;
    }
    const std::string home = environment.Variable("HOME");
    // Without HOME the result is empty rather than the bare fallback, which would be relative to
    // the working directory.
    return home.empty() ? fs::path() : fs::path(home) / fallback;
}

// The application's directory below the one a Windows variable names, else below an XDG one.
fs::path AppDir(const ClientEnvironment& environment, const char* windowsVariable,
                const char* xdgVariable, const char* fallback) {
    // The variable decides, not the platform: when it has a value, neither the XDG variable nor
    // HOME is looked at.
    const std::string windows = environment.Variable(windowsVariable);
    if (!windows.empty()) {
        return fs::path(windows) / kAppName;
    }
    const fs::path base = XdgDir(environment, xdgVariable, fallback);
    // An empty base stays empty so that callers can test for it; appending the name would give the
    // relative path "qBittorrent".
    return base.empty() ? base : base / kAppName;
}

// Only joins paths, without looking at the disk: "/p" gives "/p/qBittorrent/data" and
// "/p/qBittorrent/config".
QBittorrentProfile ProfileLayout(const fs::path& dir) {
    return {dir / kAppName / "data", dir / kAppName / "config", false};
}

// The value of key in [section] of a QSettings INI text, or nothing.
std::optional<std::string> IniValue(const std::string& text, const std::string& section,
                                    const std::string& key) {
    std::string current;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        // Trimming also removes the carriage return of a file with Windows line ends.
        std::string line = boost::algorithm::trim_copy(text.substr(start, end - start));
        // After a last line without a newline, end is the text's size, so start passes it and the
        // loop stops.
        start = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        // Only the first '=' splits the line, so a value may hold others. Section and key must
        // match in case, and the first match in the text wins.
        const std::size_t equals = line.find('=');
        if (current == section && equals != std::string::npos &&
            boost::algorithm::trim_copy(line.substr(0, equals)) == key) {
            std::string value = boost::algorithm::trim_copy(line.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QBittorrentProfile> FindProfile(const fs::path& dir) {
    if (dir.empty()) {
        return std::nullopt;
    }
    const QBittorrentProfile layout = ProfileLayout(dir);
    // Either half is enough, so a profile with a configuration but no torrents yet is found too.
    // This layout is tried before dir is taken as a data directory.
    if (IsRegularFile(layout.configDir / kConfigFile) || IsDirectory(layout.dataDir / kBackupDir)) {
        return layout;
    }
    if (!IsDirectory(dir / kBackupDir)) {
        return std::nullopt;
    }
    // For "/p/qBittorrent/data" this is "/p/qBittorrent/config", the other half of a "--profile"
    // layout.
    const fs::path sibling = dir.parent_path() / "config";
    if (dir.filename() == "data" && IsDirectory(sibling)) {
        return QBittorrentProfile{dir, sibling, false};
    }
    // configDir may come out empty here, when the environment names no directory;
    // CheckResumeStorage allows for that.
    return QBittorrentProfile{dir, DefaultConfigDir(CurrentEnvironment()), false};
}

std::optional<QBittorrentProfile> FindTargetProfile(const fs::path& dir) {
    std::optional<QBittorrentProfile> profile = FindProfile(dir);
    // A directory that holds something else gives nothing, so a new profile is not laid out among
    // unrelated files. isNew tells the caller that the paths do not exist yet.
    if (!profile && !dir.empty() && IsMissingOrEmptyDirectory(dir)) {
        profile = ProfileLayout(dir);
        profile->isNew = true;
    }
    return profile;
}

fs::path DefaultDataDir(const ClientEnvironment& environment) {
    return AppDir(environment, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

fs::path DefaultConfigDir(const ClientEnvironment& environment) {
    return AppDir(environment, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

void CheckResumeStorage(const QBittorrentProfile& profile,
                        IFileStreamProvider& fileStreamProvider) {
    const fs::path database = profile.dataDir / kDatabaseFile;
    const fs::path config = profile.configDir / kConfigFile;
    const std::string setting = "Session\\ResumeDataStorageType";
    std::optional<std::string> storage;
    if (!profile.configDir.empty()) {
        // A missing qBittorrent.conf reads as an empty text, so storage stays unset and only the
        // database test below counts.
        storage = IniValue(ReadProfileFile(config, fileStreamProvider), "BitTorrent", setting);
    }
    if (storage && boost::algorithm::iequals(*storage, "SQLite", std::locale::classic())) {
        throw Exception(
            "qBittorrent keeps its torrents in an SQLite database and would not read "
            "the files written: set \"Resume data storage type\" to \"Fastresume "
            "files\" in qBittorrent's Options > Advanced (" +
            setting + "=Legacy in the [BitTorrent] section of \"" + config.string() +
            "\"), start and quit qBittorrent once, then run again");
    }
    boost::system::error_code error;
    // symlink_status does not follow links, so a torrents.db that is a link counts even when its
    // target is gone.
    if (fs::exists(fs::symlink_status(database, error))) {
        throw Exception("qBittorrent loads its torrents from \"" + database.string() +
                        "\" instead of the files written: start and quit qBittorrent once with "
                        "\"Resume data storage type\" set to \"Fastresume files\" (" +
                        setting +
                        "=Legacy), so that it moves them out of the database, then run again");
    }
}

std::string ReadProfileFile(const fs::path& file, IFileStreamProvider& fileStreamProvider) {
    if (!IsRegularFile(file)) {
        return {};
    }
    return ReadWholeFile(file, fileStreamProvider);
}
