#include "qbittorrent/QBittorrentStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <utility>

#include "common/Exception.h"
#include "qbittorrent/ProfileFiles.h"
#include "qbittorrent/ProfileIndex.h"
#include "qbittorrent/QBittorrentProfile.h"
#include "qbittorrent/TorrentFiles.h"

namespace {

[[noreturn]] void ThrowBadProfile(const boost::filesystem::path& configDir) {
    throw Exception("Bad qBittorrent profile directory: \"" + configDir.string() + "\"");
}

}  // namespace

ClientId QBittorrentStateStore::GetClient() {
    return ClientId::QBittorrent;
}

boost::filesystem::path QBittorrentStateStore::FindConfigDir() {
    const boost::filesystem::path candidate = DefaultDataDir();
    return FindProfile(candidate) ? candidate : boost::filesystem::path();
}

bool QBittorrentStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return FindProfile(configDir).has_value();
}

std::unique_ptr<IForwardIterator<Box>> QBittorrentStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider&, Reporter&) {
    if (!FindProfile(configDir)) {
        ThrowBadProfile(configDir);
    }
    throw Exception("qBittorrent cannot be a migration source yet");
}

void QBittorrentStateStore::ImportBoxes(const boost::filesystem::path& configDir,
                                        std::unique_ptr<IForwardIterator<Box>> boxes,
                                        IFileStreamProvider& fileStreamProvider, Reporter& report) {
    const std::optional<QBittorrentProfile> profile = FindTargetProfile(configDir);
    if (!profile) {
        ThrowBadProfile(configDir);
    }
    CheckResumeStorage(*profile, fileStreamProvider);
    const ProfileFiles existing = ProfileFiles::Read(*profile, fileStreamProvider);
    const boost::filesystem::path backupDir = profile->dataDir / "BT_backup";
    fileStreamProvider.CreateDirectories(backupDir);
    ProfileIndex index;
    import.Run(std::move(boxes), fileStreamProvider, report,
               [&](const Box& box, std::vector<boost::filesystem::path>& staged) {
                   const bool finished =
                       WriteQBittorrentTorrent(backupDir, box, fileStreamProvider, staged);
    index.Add(box, finished);
});
existing.WriteMerged(*profile, index, fileStreamProvider);
}
