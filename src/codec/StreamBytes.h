#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

// Whole reads and writes through the stream buffer, for the files the stores read and the
// encoders' output.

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
