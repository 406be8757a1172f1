/*
 * Compares, file by file, the name the data has on disk with the file's own name, and stages a
 * rename or an empty file where one is needed. The staged steps form a chain through payload.last,
 * each tied after the one before.
 */
#include "store/InPlacePayload.h"

#include <sys/stat.h>

#include "io/PathKind.h"

namespace fs = boost::filesystem;

namespace {

// lstat doesn't follow links, so a dangling symbolic link still counts as a taken name.
bool Exists(const fs::path& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Records a staged step and ties it after the one before it.
void Staged(const fs::path& path, IFileStreamProvider& provider, InPlacePayload& payload,
            std::vector<fs::path>& staged) {
    staged.push_back(path);
    if (!payload.last.empty()) {
        provider.CommitAfter(path, payload.last);
    }
    payload.last = path;
}

}  // namespace

InPlacePayload StageInPlacePayload(const Box& box, IFileStreamProvider& fileStreamProvider,
                                   std::vector<fs::path>& staged) {
    InPlacePayload payload;
    const fs::path save(box.savePath);
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        const Box::FileInfo& file = box.files[i];
        if (file.path.empty()) {
            continue;
        }
        const fs::path own = save / file.path;
        if (!file.pathOnDisk.empty()) {
            const fs::path onDisk = save / file.pathOnDisk;
            const bool there = Exists(onDisk);
            if (there && Exists(own)) {
                continue;  // both names taken: the data stays where the source has it
            }
            if (there) {
                fileStreamProvider.StageRename(onDisk, own);
                Staged(own, fileStreamProvider, payload, staged);
            }
            // Copied at the first difference only, so box stays unset when there is none; later
            // files change the same copy, whose indexes match the given box.
            if (!payload.box) {
                payload.box = box;
            }
            // Reached after a staged rename, and also when nothing lies under pathOnDisk, whether
            // or not the file's own name exists.
            payload.box->files[i].pathOnDisk.clear();
        } else if (file.length == 0 && !file.doNotDownload && !Exists(own) &&
                   IsDirectory(own.parent_path())) {
            fileStreamProvider.StageEmptyFile(own);
            Staged(own, fileStreamProvider, payload, staged);
        }
    }
    return payload;
}
