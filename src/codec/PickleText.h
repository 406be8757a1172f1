#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text arguments of protocol-0 pickles. Everything throws Exception on bad input and never
// reads beyond the given text.

// Decodes the escapes of a STRING argument (the repr of a byte string, quotes removed): \b \f \n
// \r \t, \xNN and octal \NNN give their byte, \uXXXX a code point as UTF-8, any other escaped
// byte stands for itself; a trailing backslash is kept.
std::string DecodeStringEscapes(std::string_view text);

// Decodes a UNICODE argument (raw-unicode-escape): as DecodeStringEscapes without \x and octal,
// plus \UXXXXXXXX; a raw byte 0x80 to 0xFF is the code point of that value, appended as UTF-8.
std::string DecodeUnicodeEscapes(std::string_view text);

// Appends the UTF-8 encoding of codePoint; above U+10FFFF throws "Invalid unicode code point".
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// INT, LONG, GET and PUT arguments, as strtoll converts them; throws "Number \"...\" is not
// valid" when the conversion reports an error.
std::int64_t PickleNumber(const std::string& text);

// FLOAT arguments, as strtod converts them in the "C" locale ('.' as decimal point, stopping at
// the first byte that does not fit, no error check).
double PickleFloat(const std::string& text);

// Python's int from little-endian two's complement bytes (LONG1, LONG4), clamped to the signed
// 64-bit range.
std::int64_t TwosComplement(std::string_view bytes);

// The double of eight big-endian IEEE 754 bytes (BINFLOAT).
double BigEndianDouble(std::string_view bytes);
