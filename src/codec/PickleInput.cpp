/*
 * Takes a pickle apart at the byte level. Opcodes, text lines and binary arguments come off one
 * stream in order, and the member functions add what they took to a single running count, from
 * which a caller can tell how far the decode has got. A binary read that fails throws before it
 * touches the count. The two free functions then turn raw argument bytes into numbers.
 */
#include "codec/PickleInput.h"

#include <cstring>
#include <limits>

#include "codec/StreamBytes.h"
#include "common/Exception.h"

int PickleInput::Opcode() {
    const int byte = ReadByte(stream);
    // The end of the data is not a byte, so it leaves the count alone.
    consumed += byte == std::char_traits<char>::eof() ? 0 : 1;
    return byte;
}

const std::string& PickleInput::Line() {
    ReadLine(stream, buffer);
    consumed += buffer.size() + 1;
    return buffer;
}

const std::string& PickleInput::Bytes(std::uint64_t count) {
    buffer.clear();
    if (!ReadBytes(stream, buffer, count)) {
        throw Exception("Unexpected end of pickle data");
    }
    consumed += count;
    return buffer;
}

// width must be at most 8, the size of the local array.
std::uint64_t PickleInput::LittleEndian(std::size_t width) {
    unsigned char bytes[sizeof(std::uint64_t)];
    if (!ReadBytes(stream, reinterpret_cast<char*>(bytes), width)) {
        throw Exception("Unexpected end of pickle data");
    }
    consumed += width;
    std::uint64_t result = 0;
    // Starts at the last byte, the most significant: 02 01 gives 0x01, then 0x0102, which is 258.
    for (std::size_t i = width; i-- > 0;) {
        result = result << 8 | bytes[i];
    }
    return result;
}

Json::Int64 TwosComplement(const std::string& bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byteAt = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool negative = (byteAt(bytes.size() - 1) & 0x80) != 0;
    const unsigned char extension = negative ? 0xFF : 0x00;
    std::size_t length = bytes.size();
    // A top byte that only repeats the sign is dropped, so padded small numbers are not clamped:
    // 05 00 00 shrinks to 05. FF 00 keeps both bytes, because FF alone would read as -1 instead of
    // 255.
    while (length > 1 && byteAt(length - 1) == extension &&
           ((byteAt(length - 2) & 0x80) != 0) == negative) {
        --length;
    }
    if (length > sizeof(std::uint64_t)) {
        return negative ? std::numeric_limits<Json::Int64>::min()
                        : std::numeric_limits<Json::Int64>::max();
    }
    std::uint64_t result = negative ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < length; ++i) {
        result &= ~(std::uint64_t{0xFF} << (8 * i));
        result |= std::uint64_t{byteAt(i)} << (8 * i);
    }
    return static_cast<Json::Int64>(result);
}

double BigEndianDouble(const std::string& bytes) {
    std::uint64_t bits = 0;
    for (const char byte : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(byte);
    }
    double result = 0;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
