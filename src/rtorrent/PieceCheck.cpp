/*
 * Compares pieces of a payload on disk with their SHA-1 digests. The constructor lays the files
 * end to end as one run of bytes; Matches finds the files a piece spans, gathers its bytes into
 * buffer through ReadSpan and compares the hash. Streams and failed openings are remembered
 * between calls, so checking many pieces does not reopen their files.
 */
#include "rtorrent/PieceCheck.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/Hex.h"
#include "common/Sha1.h"

namespace {

constexpr std::size_t kDigestLength = 20;

}  // namespace

// pieces is kept as a view, so the digests must outlive the checker.
PieceCheck::PieceCheck(std::vector<File> files, std::uint64_t pieceLength, std::string_view pieces,
                       IFileStreamProvider& provider)
    : files(std::move(files)), pieceLength(pieceLength), pieces(pieces), provider(provider) {
    std::uint64_t offset = 0;
    for (const File& file : this->files) {
        // Lengths 10, 0 and 5 give the offsets 0, 10 and 10.
        offsets.push_back(offset);
        offset += file.length;
    }
    streams.resize(this->files.size());
    unreadable.resize(this->files.size());
}

bool PieceCheck::Matches(std::uint64_t index) {
    const std::uint64_t total = offsets.empty() ? 0 : offsets.back() + files.back().length;
    const std::uint64_t start = index * pieceLength;
    if (start >= total) {
        return false;
    }
    const std::uint64_t length = std::min(pieceLength, total - start);
    buffer.resize(static_cast<std::size_t>(length));
    // The first file holding the piece's start: the last one starting at or before it.
    std::size_t file = static_cast<std::size_t>(
        std::upper_bound(offsets.begin(), offsets.end(), start) - offsets.begin() - 1);
    std::uint64_t done = 0;
    for (; done < length && file < files.size(); ++file) {
        // With those lengths and pieces of 8 bytes, piece 1 starts at 8 and is 7 long: 2 bytes
        // come from file 0, none from file 1 and 5 from file 2.
        const std::uint64_t from = start + done - offsets[file];
        if (from >= files[file].length) {
            continue;  // a file of 0 bytes, or one the piece starts after
        }
        const std::uint64_t take = std::min(files[file].length - from, length - done);
        if (!ReadSpan(file, from, &buffer[static_cast<std::size_t>(done)], take)) {
            return false;
        }
        done += take;
    }
    const std::string_view digest = pieces.substr(index * kDigestLength, kDigestLength);
    return done == length && Sha1Hex(buffer) == BytesToHex(digest);
}

bool PieceCheck::ReadSpan(std::size_t file, std::uint64_t offset, char* out, std::uint64_t length) {
    if (unreadable[file]) {
        return false;
    }
    if (!streams[file]) {
        try {
            streams[file] = provider.OpenRead(files[file].path);
        } catch (const std::bad_alloc&) {
            // Lack of memory says nothing of the file, so it must not mark it unreadable.
            throw;
        } catch (const std::exception&) {
            unreadable[file] = true;  // not there, or not ours to read
            return false;
        }
    }
    try {
        streams[file]->seekg(static_cast<std::streamoff>(offset));
        // The count read is not looked at: a short read shows only as the failure the stream
        // throws, so the provider's streams must have exceptions enabled.
        streams[file]->read(out, static_cast<std::streamsize>(length));
        return true;
    } catch (const std::ios_base::failure&) {
        streams[file].reset();  // shorter than the metainfo says, or a read error: opened anew
        return false;
    }
}
