/*
 * Puts the helpers that recognise a session directory, read its lock and list or write its
 * torrents behind the store interface. The store itself has no state: each call works from the
 * directory it is given. Both ExportBoxes and OpenTarget check the directory before they build the
 * object that does the work, so a refused directory never reaches an RTorrentSource or
 * RTorrentTarget.
 */
#include "rtorrent/RTorrentStateStore.h"

#include <boost/filesystem/operations.hpp>

#include "common/Exception.h"
#include "common/Printable.h"
#include "rtorrent/RTorrentSource.h"
#include "rtorrent/RTorrentTarget.h"
#include "rtorrent/SessionDir.h"
#include "rtorrent/SessionLock.h"

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void ThrowBadSession(const fs::path& dir) {
    throw Exception("Bad rTorrent session directory: \"" + Printable(dir.string()) + "\"");
}

// Looks at the path itself and does not follow a symbolic link, so a dangling link exists. A
// status that fails for another reason, such as a denied permission, also counts as existing,
// which sends OpenTarget to its check instead of to creating directories.
bool Exists(const fs::path& path) {
    boost::system::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_not_found;
}

}  // namespace

std::string RTorrentStateStore::Name() {
    return "rTorrent";
}

std::string RTorrentStateStore::ConfigDirNeeds() {
    return "<HASH>.torrent with <HASH>.torrent.rtorrent";
}

std::vector<fs::path> RTorrentStateStore::DefaultDirs(const ClientEnvironment& environment) {
    return SessionDefaultDirs(environment);
}

bool RTorrentStateStore::IsValidConfigDir(const fs::path& configDir) {
    return IsSessionDir(configDir);
}

std::optional<DirectoryHolder> RTorrentStateStore::HolderOf(const fs::path& configDir) {
    const std::optional<SessionLock> lock = ReadSessionLock(configDir);
    // An empty result covers both a session without a readable lock and one whose lock IsHeld
    // denies.
    if (!lock || !IsHeld(*lock)) {
        return std::nullopt;
    }
    return DirectoryHolder{
        "rtorrent (its lock \"" + lock->host + ":+" + std::to_string(lock->pid) + "\")", lock->pid};
}

std::unique_ptr<IForwardIterator<Box>> RTorrentStateStore::ExportBoxes(
    const fs::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    if (!TakesSessionDir(configDir)) {
        ThrowBadSession(configDir);
    }
    return std::make_unique<RTorrentSource>(configDir, fileStreamProvider);
}

std::unique_ptr<ITorrentTarget> RTorrentStateStore::OpenTarget(
    const fs::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter& report) {
    // Existence comes first because TakesSessionDir is false for a missing path, which would be
    // refused here instead of created.
    if (!Exists(configDir)) {
        fileStreamProvider.CreateDirectories(configDir);
    } else if (!TakesSessionDir(configDir)) {
        ThrowBadSession(configDir);
    }
    return std::make_unique<RTorrentTarget>(configDir, fileStreamProvider, report);
}
