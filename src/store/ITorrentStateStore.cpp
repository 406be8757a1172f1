/*
 * Builds the directory search and the import on the virtual methods that each client's store
 * supplies.
 */
#include "store/ITorrentStateStore.h"

#include <utility>

#include "store/CurrentEnvironment.h"

boost::filesystem::path ITorrentStateStore::FindConfigDir() {
    for (const boost::filesystem::path& dir : DefaultDirs(CurrentEnvironment())) {
        if (!dir.empty() && IsValidConfigDir(dir)) {
            return dir;
        }
    }
    return {};
}

void ITorrentStateStore::ImportBoxes(const boost::filesystem::path& configDir,
                                     std::unique_ptr<IForwardIterator<Box>> boxes,
                                     IFileStreamProvider& fileStreamProvider, Reporter& report) {
    // Opened before the boxes are drained, so a refused directory throws while no torrent has been
    // read from them here.
    const std::unique_ptr<ITorrentTarget> target =
        OpenTarget(configDir, fileStreamProvider, report);
    import.Run(std::move(boxes), *target, fileStreamProvider, report);
    // Skipped when Run throws, so the files shared by all torrents are not staged after a fault of
    // the whole target.
    target->Finish();
}
