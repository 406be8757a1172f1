#pragma once

#include <json/value.h>

#include <cstdint>
#include <istream>
#include <string>

// Reads a pickle's opcodes and their arguments from a stream and counts the bytes taken. At the
// end of the data, Opcode gives EOF and Line the rest (as std::getline does); a binary argument
// cut short throws Exception "Unexpected end of pickle data". On a stream with exceptions
// enabled the stream's own std::ios_base::failure comes first. Holds a reference to the stream.
// Line and Bytes return a buffer of this object that the next Line or Bytes call reuses.
class PickleInput {
public:
    explicit PickleInput(std::istream& stream) : stream(stream) {}

    bool AtEnd() const { return stream.eof(); }
    std::uint64_t Consumed() const { return consumed; }

    int Opcode();
    const std::string& Line();
    const std::string& Bytes(std::uint64_t count);
    std::uint64_t LittleEndian(std::size_t width);

private:
    std::istream& stream;
    std::string buffer;
    std::uint64_t consumed = 0;
};

// Python's int from little-endian two's complement bytes (LONG1, LONG4), clamped to the signed
// 64-bit range.
Json::Int64 TwosComplement(const std::string& bytes);

// The double of eight big-endian IEEE 754 bytes (BINFLOAT).
double BigEndianDouble(const std::string& bytes);
