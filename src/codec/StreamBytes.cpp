/*
 * Moves whole blocks between strings and stream buffers, bypassing formatted input and output.
 * ReadAll works on the buffer alone and does not touch the stream's state, while ReadRest wraps it
 * and sets the state flags a caller of getline would expect.
 */
#include "codec/StreamBytes.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes read at a time from a stream that cannot tell its size.
constexpr std::uint64_t kMaxChunk = std::uint64_t{1} << 20;

}  // namespace

std::string ReadAll(std::istream& stream) {
    std::streambuf& buffer = *stream.rdbuf();
    std::string all;
    const std::streampos here = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streampos end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    // The size is trusted only if both seeks worked and the position could be restored, since
    // finding the end has moved it.
    if (here != std::streampos(-1) && end != std::streampos(-1) && end >= here &&
        buffer.pubseekpos(here, std::ios_base::in) == here) {
        all.resize(static_cast<std::size_t>(end - here));
        all.resize(static_cast<std::size_t>(
            buffer.sgetn(&all[0], static_cast<std::streamsize>(all.size()))));
        // Peeks without consuming. A file that grew since it was measured still has data here, and
        // the loop below appends it.
        if (buffer.sgetc() == std::char_traits<char>::eof()) {
            return all;
        }
    }
    // A stream that cannot tell its size, or data beyond it: read in chunks.
    std::size_t got = kMaxChunk;
    // A short chunk means the end. Data of exactly one chunk takes a second pass that gets
    // nothing.
    while (got == kMaxChunk) {
        const std::size_t start = all.size();
        all.resize(start + kMaxChunk);
        got = static_cast<std::size_t>(buffer.sgetn(&all[start], kMaxChunk));
        all.resize(start + got);
    }
    all.shrink_to_fit();
    return all;
}

std::string ReadRest(std::istream& stream) {
    std::string rest;
    if (stream.good()) {
        rest = ReadAll(stream);
    }
    // On a stream with exceptions enabled this throws, and the bytes read are then lost to the
    // caller.
    stream.setstate(rest.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
    return rest;
}

void WriteBytes(std::ostream& stream, const char* data, std::size_t size) {
    const auto put = stream.rdbuf()->sputn(data, static_cast<std::streamsize>(size));
    if (put != static_cast<std::streamsize>(size)) {
        stream.setstate(std::ios::badbit);
    }
}
