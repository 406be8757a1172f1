/*
 * Writes a JSON tree as bencoding by walking it recursively and sending each piece to the stream
 * as it is reached. EncodeValue picks the form by the value's type, and numbers, including the
 * length in front of a string or member name, go through WriteNumber.
 */
#include "codec/BencodeCodec.h"

#include <charconv>
#include <string>

#include "codec/JsonText.h"
#include "codec/StreamBytes.h"
#include "common/Exception.h"

namespace {

// Room for the decimal text of any 64-bit number, its sign and one suffix byte.
constexpr std::size_t kNumberText = 24;

// Writes the decimal digits of number (plain ASCII, whatever the locale) and then suffix.
template <typename Number>
void WriteNumber(std::ostream& stream, Number number, char suffix) {
    char text[kNumberText];
    // The longest text has 20 characters, as in "-9223372036854775808", so to_chars always has
    // room and its error code need not be looked at. The byte held back is for the suffix.
    char* end = std::to_chars(text, text + kNumberText - 1, number).ptr;
    *end++ = suffix;
    WriteBytes(stream, text, static_cast<std::size_t>(end - text));
}

// The length counts bytes, not characters: a UTF-8 "é" is written with length 2.
void WriteString(std::ostream& stream, const char* begin, const char* end) {
    WriteNumber(stream, static_cast<std::size_t>(end - begin), ':');
    WriteBytes(stream, begin, static_cast<std::size_t>(end - begin));
}

void EncodeValue(std::ostream& stream, const Json::Value& value) {
    switch (value.type()) {
        case Json::intValue:
            WriteBytes(stream, "i", 1);
            WriteNumber(stream, value.asInt64(), 'e');
            break;
        case Json::uintValue:
            WriteBytes(stream, "i", 1);
            WriteNumber(stream, value.asUInt64(), 'e');
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // Both ends are taken because a string may hold NUL bytes, at which a C string would
            // be cut short.
            value.getString(&begin, &end);
            WriteString(stream, begin, end);
            break;
        }
        case Json::arrayValue:
            WriteBytes(stream, "l", 1);
            for (const Json::Value& element : value) {
                EncodeValue(stream, element);
            }
            WriteBytes(stream, "e", 1);
            break;
        case Json::objectValue:
            WriteBytes(stream, "d", 1);
            for (auto member = value.begin(); member != value.end(); ++member) {
                const char* end = nullptr;
                const char* begin = member.memberName(&end);
                WriteString(stream, begin, end);
                EncodeValue(stream, *member);
            }
            WriteBytes(stream, "e", 1);
            break;
        // Reals, booleans and null end up here, since bencoding has no form for them.
        default:
            throw Exception("Unable to bencode value: " + ToStyledJson(value));
    }
}

}  // namespace

void BencodeCodec::Encode(std::ostream& stream, const Json::Value& value) {
    EncodeValue(stream, value);
}
