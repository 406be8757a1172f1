/*
 * Pulls torrents from the source until one is to be passed on, so a single call of Next may
 * consume several. Each goes through path mapping, then selection, then the data check, and the
 * listener is told the result before the box is handed back or dropped.
 */
#include "pipeline/MoveStage.h"

#include <algorithm>

#include "common/TorrentError.h"
#include "store/ThreadSafeIterator.h"

namespace {

void ForwardSlashes(std::string& path) {
    std::replace(path.begin(), path.end(), '\\', '/');
}

}  // namespace

MoveStage::MoveStage(std::unique_ptr<IForwardIterator<Box>> source, MoveOptions& options,
                     MoveListener& listener, FolderMappings& mappings)
    : source(std::make_unique<ThreadSafeIterator<Box>>(std::move(source))),
      options(options),
      listener(listener),
      mappings(mappings) {}

bool MoveStage::NextOfSource(Box& box) {
    try {
        return source->Next(box);
    } catch (const TorrentError& error) {
        // The specific handler comes first, so the id and name the error carries reach the
        // listener; the bare throw keeps the exception's type.
        listener.Failed(error.Id(), error.Name(), error.what());
        throw;
    } catch (const std::exception& error) {
        listener.Failed("", "", error.what());
        throw;
    }
}

void MoveStage::MapPaths(Box& box) const {
    bool fromWindows = false;
    for (std::string* path : {&box.savePath, &box.completedSavePath}) {
        if (std::optional<PathMap::Mapped> mapped = options.paths.Map(*path)) {
            *path = std::move(mapped->path);
            fromWindows = fromWindows || mapped->fromWindows;
        }
    }
    // Backslashes change only after a Windows rule matched, because on POSIX '\' is an ordinary
    // character of a file name.
    if (fromWindows) {
        for (Box::FileInfo& file : box.files) {
            ForwardSlashes(file.path);
            ForwardSlashes(file.pathOnDisk);
        }
    }
}

bool MoveStage::Next(Box& box) {
    for (;;) {
        if (!NextOfSource(box)) {
            return false;
        }
        // Copied before MapPaths overwrites them: the listener reports the original path, and
        // Count compares old with new.
        const std::string sourceSavePath = box.savePath;
        const std::string sourceCompletedPath = box.completedSavePath;
        MapPaths(box);
        // Selection sees the mapped paths. It comes before FindMissingData, so a torrent left out
        // costs no search for its data.
        if (!options.selection.Selects(box)) {
            listener.Left(box, sourceSavePath);
            continue;
        }
        std::optional<MissingData> missing;
        if (options.checkData) {
            missing = FindMissingData(box);
        }
        if (missing && options.skipMissingData) {
            listener.NoData(box, sourceSavePath, *missing);
            continue;
        }
        Count(sourceSavePath, sourceCompletedPath, box);
        listener.Passed(box, sourceSavePath, missing);
        return true;
    }
}

void MoveStage::Count(const std::string& sourceSavePath, const std::string& sourceCompletedPath,
                      const Box& box) const {
    const bool saveMapped = sourceSavePath != box.savePath;
    // If both paths are /a, only the save path counts; /a and /a/done count once each. When the
    // save path did not change, the completion path counts alone.
    const bool completedMapped =
        sourceCompletedPath != box.completedSavePath &&
        (!saveMapped || sourceCompletedPath != sourceSavePath);  // one folder counts once
    if (saveMapped) {
        mappings.Count(sourceSavePath, box.savePath);
    }
    if (completedMapped) {
        mappings.Count(sourceCompletedPath, box.completedSavePath);
    }
}
