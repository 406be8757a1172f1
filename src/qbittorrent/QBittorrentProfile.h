#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <string>

#include "io/IFileStreamProvider.h"
#include "store/ClientEnvironment.h"

// Where a qBittorrent profile keeps its files. Started with "--profile DIR", qBittorrent keeps
// both halves under DIR/qBittorrent/ ("data" and "config"); without it, the data lives in the
// user's data directory and the configuration in the user's configuration directory.
struct QBittorrentProfile {
    boost::filesystem::path dataDir;    // holds BT_backup, and torrents.db with SQLite storage
    boost::filesystem::path configDir;  // holds qBittorrent.conf and categories.json
    bool isNew = false;                 // made by the migration: nothing of it exists yet
};

// The profile dir is: the "--profile" directory (with qBittorrent/config/qBittorrent.conf or
// qBittorrent/data/BT_backup), or a data directory holding BT_backup itself, whose configuration
// is its sibling "config" in a "--profile" layout and else the user's default one (in this
// process's environment: main thread only). Nothing when dir is neither. Never throws.
std::optional<QBittorrentProfile> FindProfile(const boost::filesystem::path& dir);

// FindProfile, or a new "--profile" layout inside dir when dir does not exist or is an empty
// directory. Nothing for any other directory. Never throws.
std::optional<QBittorrentProfile> FindTargetProfile(const boost::filesystem::path& dir);

// The data directory qBittorrent uses without "--profile" ($XDG_DATA_HOME/qBittorrent or
// ~/.local/share/qBittorrent; %LOCALAPPDATA%\qBittorrent on Windows), or an empty path when the
// environment names none.
boost::filesystem::path DefaultDataDir(const ClientEnvironment& environment);

// The configuration directory qBittorrent uses without "--profile" ($XDG_CONFIG_HOME/qBittorrent
// or ~/.config/qBittorrent; %APPDATA%\qBittorrent on Windows), or an empty path when the
// environment names none.
boost::filesystem::path DefaultConfigDir(const ClientEnvironment& environment);

// Throws Exception with one line that says what to change when qBittorrent would not read the
// BT_backup files of profile: when its data directory holds torrents.db (which qBittorrent
// loads instead, whatever the setting) or qBittorrent.conf sets
// "Session\ResumeDataStorageType=SQLite" in its [BitTorrent] section. qBittorrent.conf is read
// through the provider, never written.
void CheckResumeStorage(const QBittorrentProfile& profile, IFileStreamProvider& fileStreamProvider);

// The whole of file read through the provider, or an empty text when it is not a regular file.
// Throws Exception "Unable to read: <file>" when reading fails.
std::string ReadProfileFile(const boost::filesystem::path& file,
                            IFileStreamProvider& fileStreamProvider);
