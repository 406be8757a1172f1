#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Byte access for the decoders and encoders, straight through the stream buffer (no sentry or
// formatted read per byte) while keeping a stream's observable behaviour: at the end of the data
// the stream gets eofbit and failbit, so a stream with exceptions on failbit throws
// std::ios_base::failure exactly as its own get() or read() would. Nothing here reads a byte
// beyond what the caller asks for.

// Returns the next byte (0 to 255) and consumes it, or EOF at the end of the data.
int ReadByte(std::istream& stream);

// Appends the next count bytes to out. Memory grows with the bytes actually delivered (or that
// the stream buffer says it holds), never with count alone, so a hostile length cannot force a
// huge allocation. Returns false when the
// data ends first; out then holds what was delivered.
bool ReadBytes(std::istream& stream, std::string& out, std::uint64_t count);

// Reads the next count bytes into out, which has room for them; as the above otherwise.
bool ReadBytes(std::istream& stream, char* out, std::size_t count);

// Reads the bytes up to the next line feed, which is consumed and not stored, as std::getline
// does: a line that ends at the end of the data sets eofbit, and an empty one failbit too.
void ReadLine(std::istream& stream, std::string& line);

// Everything from the stream's position to the end of its data, read in one piece (no buffer
// larger than the data) when the stream can tell its size, as a file can. Leaves the stream's
// state alone: a read error shows only as data that ends early.
std::string ReadAll(std::istream& stream);

// Everything up to the end of the data. Sets eofbit, and failbit too when there was no byte at
// all, as std::getline does.
std::string ReadRest(std::istream& stream);

// Writes the bytes; a short write sets badbit (which throws on a stream with exceptions).
void WriteBytes(std::ostream& stream, const char* data, std::size_t size);
inline void WriteBytes(std::ostream& stream, const std::string& bytes) {
    WriteBytes(stream, bytes.data(), bytes.size());
}
