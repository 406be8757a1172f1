#include "rtorrent/RTorrentStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <iostream>
#include <utility>

#include "common/Exception.h"
#include "rtorrent/RTorrentTarget.h"
#include "rtorrent/RTorrentTorrentIterator.h"
#include "rtorrent/SessionDir.h"

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void ThrowBadSession(const fs::path& dir) {
    throw Exception("Bad rTorrent session directory: \"" + dir.string() + "\"");
}

bool Exists(const fs::path& path) {
    boost::system::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_not_found;
}

}  // namespace

ClientId RTorrentStateStore::GetClient() {
    return ClientId::RTorrent;
}

fs::path RTorrentStateStore::FindConfigDir() {
    return FindSessionDir();
}

bool RTorrentStateStore::IsValidConfigDir(const fs::path& configDir) {
    return IsSessionDir(configDir);
}

std::unique_ptr<IForwardIterator<Box>> RTorrentStateStore::ExportBoxes(
    const fs::path& configDir, IFileStreamProvider& fileStreamProvider) {
    if (!TakesSessionDir(configDir)) {
        ThrowBadSession(configDir);
    }
    return std::make_unique<RTorrentTorrentIterator>(configDir, fileStreamProvider);
}

void RTorrentStateStore::ImportBoxes(const fs::path& configDir,
                                     std::unique_ptr<IForwardIterator<Box>> boxes,
                                     IFileStreamProvider& fileStreamProvider,
                                     ImportReport& report) {
    if (!Exists(configDir)) {
        fileStreamProvider.CreateDirectories(configDir);
    } else if (!TakesSessionDir(configDir)) {
        ThrowBadSession(configDir);
    }
    RTorrentTarget target(configDir, fileStreamProvider);
    import.Run(std::move(boxes), fileStreamProvider, report,
               [&](const Box& box, std::vector<fs::path>& staged) { target.Write(box, staged); });
    for (const std::string& note : target.Notes()) {
        std::cout << "Note: " << note << std::endl;
    }
}
