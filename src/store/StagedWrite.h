#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "io/IFileStreamProvider.h"

// Writes bytes as path through the provider: opens it, records it in staged at once (so that a
// failure withdraws it, see ITorrentTarget::Write), writes and flushes, so that a
// failed write (a full disk) is thrown here as Exception "Unable to write: <path>" rather than
// lost when the stream is closed. The provider's own failures pass unchanged.
void WriteStagedFile(const boost::filesystem::path& path, std::string_view bytes,
                     IFileStreamProvider& fileStreamProvider,
                     std::vector<boost::filesystem::path>& staged);

// What build() returns when the provider keeps what is written, else "" without calling it (see
// IFileStreamProvider::KeepsWrites): for bytes whose making checks nothing that could fail.
template <typename Build>
std::string BytesToWrite(const IFileStreamProvider& fileStreamProvider, Build build) {
    return fileStreamProvider.KeepsWrites() ? build() : std::string();
}
