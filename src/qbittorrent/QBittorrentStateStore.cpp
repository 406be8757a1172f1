/*
 * Finds the qBittorrent profile that a directory stands for and opens it as a source of torrents
 * or as a target for them. Each opener looks the profile up itself, so neither needs an earlier
 * call of IsValidConfigDir. Reading goes by FindProfile and writing by FindTargetProfile; when the
 * lookup finds nothing, both end in ThrowBadProfile.
 */
#include "qbittorrent/QBittorrentStateStore.h"

#include <utility>

#include "common/Exception.h"
#include "qbittorrent/QBittorrentProfile.h"
#include "qbittorrent/QBittorrentSource.h"
#include "qbittorrent/QBittorrentTarget.h"

namespace {

[[noreturn]] void ThrowBadProfile(const boost::filesystem::path& configDir) {
    throw Exception("Bad qBittorrent profile directory: \"" + configDir.string() + "\"");
}

}  // namespace

std::string QBittorrentStateStore::Name() {
    return "qBittorrent";
}

std::string QBittorrentStateStore::ConfigDirNeeds() {
    return "BT_backup";
}

std::vector<boost::filesystem::path> QBittorrentStateStore::DefaultDirs(
    const ClientEnvironment& environment) {
    std::vector<boost::filesystem::path> dirs;
    // The data directory stays ahead of the configuration directory for a caller that tries them
    // in order. An empty path is left out, so the list may be empty.
    for (const boost::filesystem::path& dir :
         {DefaultDataDir(environment), DefaultConfigDir(environment)}) {
        if (!dir.empty()) {
            dirs.push_back(dir);
        }
    }
    return dirs;
}

bool QBittorrentStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return FindProfile(configDir).has_value();
}

std::unique_ptr<IForwardIterator<Box>> QBittorrentStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider,
    Reporter& report) {
    const std::optional<QBittorrentProfile> profile = FindProfile(configDir);
    if (!profile) {
        ThrowBadProfile(configDir);
    }
    return std::make_unique<QBittorrentSource>(*profile, fileStreamProvider, report);
}

std::unique_ptr<ITorrentTarget> QBittorrentStateStore::OpenTarget(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    std::optional<QBittorrentProfile> profile = FindTargetProfile(configDir);
    if (!profile) {
        ThrowBadProfile(configDir);
    }
    // The target's constructor already reads the shared files and creates BT_backup, so opening
    // alone can throw or change the directory.
    return std::make_unique<QBittorrentTarget>(std::move(*profile), fileStreamProvider);
}
