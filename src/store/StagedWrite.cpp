/*
 * Opens a file through the provider, records its path in staged, and sends each piece out either
 * as a range of the source file or from memory.
 */
#include "store/StagedWrite.h"

#include <memory>
#include <optional>
#include <ostream>

#include "codec/StreamBytes.h"
#include "common/Exception.h"

void WriteStagedFile(const boost::filesystem::path& path, std::string_view bytes,
                     IFileStreamProvider& fileStreamProvider,
                     std::vector<boost::filesystem::path>& staged) {
    WriteStagedPieces(path, {bytes}, MetainfoBytes(), fileStreamProvider, staged);
}

void WriteStagedPieces(const boost::filesystem::path& path,
                       const std::vector<std::string_view>& pieces, const MetainfoBytes& source,
                       IFileStreamProvider& fileStreamProvider,
                       std::vector<boost::filesystem::path>& staged) {
    std::unique_ptr<std::ostream> stream = fileStreamProvider.OpenWrite(path);
    // Only a path that OpenWrite has opened is recorded, and before the first byte, so a failure
    // in any piece finds it in staged.
    staged.push_back(path);
    try {
        for (const std::string_view piece : pieces) {
            // The size test comes first, so Range is not asked about small pieces: 65535 bytes go
            // from memory, 65536 are looked up.
            const std::optional<FileRange> range =
                piece.size() >= kCopiedFrom ? source.Range(piece) : std::nullopt;
            if (range) {
                fileStreamProvider.AppendRange(*stream, *range);
            } else {
                WriteBytes(*stream, piece.data(), piece.size());
            }
        }
        stream->flush();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to write: " + path.string());
    }
}
