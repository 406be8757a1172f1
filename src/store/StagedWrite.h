#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/MetainfoBytes.h"

// Writes bytes as path through the provider: opens it, records it in staged at once (so that a
// failure withdraws it, see ITorrentTarget::Write), writes and flushes, so that a
// failed write (a full disk) is thrown here as Exception "Unable to write: <path>" rather than
// lost when the stream is closed. The provider's own failures pass unchanged.
void WriteStagedFile(const boost::filesystem::path& path, std::string_view bytes,
                     IFileStreamProvider& fileStreamProvider,
                     std::vector<boost::filesystem::path>& staged);

// The same for pieces written one after the other: a piece of kCopiedFrom bytes or more that is
// a view into source's mapped file is appended as its range (IFileStreamProvider::AppendRange,
// in the kernel), never read through memory. A ".torrent" file written as it is, or rewritten
// around its "info" dictionary's bytes.
void WriteStagedPieces(const boost::filesystem::path& path,
                       const std::vector<std::string_view>& pieces, const MetainfoBytes& source,
                       IFileStreamProvider& fileStreamProvider,
                       std::vector<boost::filesystem::path>& staged);
inline void WriteStagedFile(const boost::filesystem::path& path, const MetainfoBytes& metainfo,
                            IFileStreamProvider& fileStreamProvider,
                            std::vector<boost::filesystem::path>& staged) {
    WriteStagedPieces(path, {metainfo.View()}, metainfo, fileStreamProvider, staged);
}

// Below it a piece is written from memory: a short copy costs the kernel more than a write.
constexpr std::size_t kCopiedFrom = 64 * 1024;

// What build() returns when the provider keeps what is written, else "" without calling it (see
// IFileStreamProvider::KeepsWrites): for bytes whose making checks nothing that could fail.
template <typename Build>
std::string BytesToWrite(const IFileStreamProvider& fileStreamProvider, Build build) {
    return fileStreamProvider.KeepsWrites() ? build() : std::string();
}
