#include "codec/BencodeCodec.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "codec/DecimalText.h"
#include "codec/JsonText.h"
#include "codec/StreamBytes.h"
#include "common/Exception.h"

namespace {

// Deepest nesting of lists and dictionaries accepted: real files nest a handful of levels, and
// the limit keeps the recursive decoder far from the end of the stack on hostile data.
constexpr int kMaxDepth = 1024;

class Decoder {
public:
    explicit Decoder(std::istream& stream) : stream(stream) {}

    // The first byte of the data, or EOF when there is none.
    int First() { return ReadByte(stream); }

    void DecodeValue(int first, int depth, Json::Value& out) {
        if (first >= '0' && first <= '9') {
            DecodeString(first, out);
        } else if (first == 'i') {
            out = Json::Value(static_cast<Json::Int64>(Number(ReadUntil('e'))));
        } else if (first == 'l') {
            DecodeList(CheckedDepth(depth), out);
        } else if (first == 'd') {
            DecodeDictionary(CheckedDepth(depth), out);
        } else {
            out = Json::Value();
        }
    }

private:
    static int CheckedDepth(int depth) {
        if (depth >= kMaxDepth) {
            throw Exception("Bencoded data is nested too deeply");
        }
        return depth + 1;
    }

    [[noreturn]] static void ThrowEnd() { throw Exception("Unexpected end of bencoded data"); }

    int Next() {
        const int byte = ReadByte(stream);
        if (byte == std::char_traits<char>::eof()) {
            ThrowEnd();
        }
        return byte;
    }

    std::string ReadUntil(char end, std::string text = std::string()) {
        for (int byte = Next(); byte != static_cast<unsigned char>(end); byte = Next()) {
            text.push_back(static_cast<char>(byte));
        }
        return text;
    }

    static std::int64_t Number(const std::string& text) {
        std::int64_t result = 0;
        if (!ParseDecimal(text, result)) {
            throw Exception("");
        }
        return result;
    }

    void DecodeString(int first, Json::Value& out) {
        const auto length = static_cast<std::uint64_t>(
            Number(ReadUntil(':', std::string(1, static_cast<char>(first)))));
        std::string bytes;
        if (!ReadBytes(stream, bytes, length)) {
            ThrowEnd();
        }
        out = Json::Value(bytes);
    }

    void DecodeList(int depth, Json::Value& out) {
        out = Json::Value(Json::arrayValue);
        for (int byte = Next(); byte != 'e'; byte = Next()) {
            Json::Value element;
            DecodeValue(byte, depth, element);
            out.append(std::move(element));
        }
    }

    void DecodeDictionary(int depth, Json::Value& out) {
        out = Json::Value(Json::objectValue);
        for (int byte = Next(); byte != 'e'; byte = Next()) {
            Json::Value key;
            DecodeValue(byte, depth, key);
            Json::Value member;
            DecodeValue(Next(), depth, member);
            out[key.asString()] = std::move(member);
        }
    }

    std::istream& stream;
};

// Room for the decimal text of any 64-bit number, its sign and one suffix byte.
constexpr std::size_t kNumberText = 24;

// Writes the decimal digits of number (plain ASCII, whatever the locale) and then suffix.
template <typename Number>
void WriteNumber(std::ostream& stream, Number number, char suffix) {
    char text[kNumberText];
    char* end = std::to_chars(text, text + kNumberText - 1, number).ptr;
    *end++ = suffix;
    WriteBytes(stream, text, static_cast<std::size_t>(end - text));
}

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
        default:
            throw Exception("Unable to bencode value: " + ToStyledJson(value));
    }
}

}  // namespace

void BencodeCodec::Decode(std::istream& stream, Json::Value& value) {
    Decoder decoder(stream);
    const int first = decoder.First();
    Json::Value result;
    if (first != std::char_traits<char>::eof()) {
        decoder.DecodeValue(first, 0, result);
    }
    value.swap(result);
}

void BencodeCodec::Encode(std::ostream& stream, const Json::Value& value) {
    EncodeValue(stream, value);
}
