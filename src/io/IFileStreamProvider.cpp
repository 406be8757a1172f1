/*
 * Gives providers that write in place their defaults: a range goes through the stream as ordinary
 * bytes, payload steps happen at once, and an errno from FileSteps becomes an Exception.
 */
#include "io/IFileStreamProvider.h"

#include <fcntl.h>

#include "codec/StreamBytes.h"
#include "common/Exception.h"
#include "io/FileSteps.h"
#include "io/TargetFault.h"

void IFileStreamProvider::AppendRange(std::ostream& stream, const FileRange& range) {
    WriteBytes(stream, range.bytes.data(), range.bytes.size());
}

void IFileStreamProvider::StageRename(const boost::filesystem::path& from,
                                      const boost::filesystem::path& to) {
    // The message names from even when the step failed because to exists (EEXIST).
    const int error = RenameIfAbsentAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    if (error != 0) {
        throw Exception(FileFailure("Unable to rename", from, error));
    }
}

void IFileStreamProvider::StageEmptyFile(const boost::filesystem::path& path) {
    const int error = CreateEmptyFile(path);
    if (error != 0) {
        throw Exception(FileFailure("Unable to create", path, error));
    }
}
