/*
 * Writes one in-memory buffer to a file opened through the provider, leaving any cleanup to the
 * owner of staged.
 */
#include "store/StagedWrite.h"

#include <memory>
#include <ostream>

#include "codec/StreamBytes.h"
#include "common/Exception.h"

void WriteStagedFile(const boost::filesystem::path& path, std::string_view bytes,
                     IFileStreamProvider& fileStreamProvider,
                     std::vector<boost::filesystem::path>& staged) {
    std::unique_ptr<std::ostream> stream = fileStreamProvider.OpenWrite(path);
    // Recorded before the first byte, as a failure from here on may leave a partial file; when
    // OpenWrite throws, nothing is recorded.
    staged.push_back(path);
    try {
        WriteBytes(*stream, bytes.data(), bytes.size());
        stream->flush();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to write: " + path.string());
    }
}
