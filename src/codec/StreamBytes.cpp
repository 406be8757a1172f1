#include "codec/StreamBytes.h"

#include <algorithm>

namespace {

// Upper bound of one block read: big enough for piece-hash strings in one go, small enough that
// a length claimed by broken data costs at most this much before the end of the data shows.
constexpr std::uint64_t kMaxChunk = std::uint64_t{1} << 20;

void MarkEndOfData(std::istream& stream) {
    stream.setstate(std::ios::eofbit | std::ios::failbit);
}

}  // namespace

int ReadByte(std::istream& stream) {
    if (!stream.good()) {
        stream.setstate(std::ios::failbit);
        return std::char_traits<char>::eof();
    }
    const int byte = stream.rdbuf()->sbumpc();
    if (byte == std::char_traits<char>::eof()) {
        MarkEndOfData(stream);
    }
    return byte;
}

bool ReadBytes(std::istream& stream, std::string& out, std::uint64_t count) {
    if (count > 0 && !stream.good()) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    const std::streamsize available = stream.rdbuf()->in_avail();
    const std::uint64_t largest =
        std::max(kMaxChunk, available > 0 ? static_cast<std::uint64_t>(available) : 0);
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min(count, largest));
        const std::size_t start = out.size();
        out.resize(start + chunk);
        const auto got = static_cast<std::size_t>(stream.rdbuf()->sgetn(&out[start], chunk));
        out.resize(start + got);
        if (got < chunk) {
            MarkEndOfData(stream);
            return false;
        }
        count -= chunk;
    }
    return true;
}

bool ReadBytes(std::istream& stream, char* out, std::size_t count) {
    if (count > 0 && !stream.good()) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    const auto wanted = static_cast<std::streamsize>(count);
    if (stream.rdbuf()->sgetn(out, wanted) < wanted) {
        MarkEndOfData(stream);
        return false;
    }
    return true;
}

void ReadLine(std::istream& stream, std::string& line) {
    line.clear();
    if (!stream.good()) {
        stream.setstate(std::ios::failbit);
        return;
    }
    std::streambuf& buffer = *stream.rdbuf();
    for (int byte = buffer.sbumpc(); byte != '\n'; byte = buffer.sbumpc()) {
        if (byte == std::char_traits<char>::eof()) {
            stream.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return;
        }
        line.push_back(static_cast<char>(byte));
    }
}

std::string ReadAll(std::istream& stream) {
    std::streambuf& buffer = *stream.rdbuf();
    std::string all;
    const std::streampos here = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streampos end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (here != std::streampos(-1) && end != std::streampos(-1) && end >= here &&
        buffer.pubseekpos(here, std::ios_base::in) == here) {
        all.resize(static_cast<std::size_t>(end - here));
        all.resize(static_cast<std::size_t>(
            buffer.sgetn(&all[0], static_cast<std::streamsize>(all.size()))));
        if (buffer.sgetc() == std::char_traits<char>::eof()) {
            return all;
        }
    }
    // A stream that cannot tell its size, or data beyond it: read in chunks.
    std::size_t got = kMaxChunk;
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
    stream.setstate(rest.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
    return rest;
}

void WriteBytes(std::ostream& stream, const char* data, std::size_t size) {
    const auto put = stream.rdbuf()->sputn(data, static_cast<std::streamsize>(size));
    if (put != static_cast<std::streamsize>(size)) {
        stream.setstate(std::ios::badbit);
    }
}
