#include "codec/BencodeCodec.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "codec/DecimalText.h"
#include "codec/JsonText.h"
#include "codec/MemberKeys.h"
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
            ReadString(first, text);
            out = Json::Value(text.data(), text.data() + text.size());
        } else if (first == 'i') {
            text.clear();
            ReadUntil('e', text);
            out = Json::Value(static_cast<Json::Int64>(Number(text)));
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

    // The next byte. The stream was good at the first byte and the decoder stops at the end of
    // the data, so the buffer serves without the stream's state checks.
    int Next() {
        const int byte = stream.rdbuf()->sbumpc();
        if (byte == std::char_traits<char>::eof()) {
            stream.setstate(std::ios::eofbit | std::ios::failbit);
            ThrowEnd();
        }
        return byte;
    }

    // Appends the bytes up to the next end byte, which is consumed and not stored.
    void ReadUntil(char end, std::string& out) {
        for (int byte = Next(); byte != static_cast<unsigned char>(end); byte = Next()) {
            out.push_back(static_cast<char>(byte));
        }
    }

    static std::int64_t Number(const std::string& text) {
        std::int64_t result = 0;
        if (!ParseDecimal(text, result)) {
            throw Exception("");
        }
        return result;
    }

    // The bytes of a string whose length starts with first, in out.
    void ReadString(int first, std::string& out) {
        out.assign(1, static_cast<char>(first));
        ReadUntil(':', out);
        const auto length = static_cast<std::uint64_t>(Number(out));
        out.clear();
        if (!ReadBytes(stream, out, length)) {
            ThrowEnd();
        }
    }

    void DecodeList(int depth, Json::Value& out) {
        out = Json::Value(Json::arrayValue);
        for (int byte = Next(); byte != 'e'; byte = Next()) {
            DecodeValue(byte, depth, out.append(Json::Value()));
        }
    }

    // Members are decoded in place; a key that is not a string takes its Json::Value text.
    void DecodeDictionary(int depth, Json::Value& out) {
        out = Json::Value(Json::objectValue);
        for (int byte = Next(); byte != 'e'; byte = Next()) {
            if (byte >= '0' && byte <= '9') {
                ReadString(byte, key);
            } else {
                Json::Value value;
                DecodeValue(byte, depth, value);
                key = value.asString();
            }
            DecodeValue(Next(), depth, MemberSlot(out, key.data(), key.data() + key.size()));
        }
    }

    std::istream& stream;
    std::string text;  // a number's or a string value's bytes
    std::string key;   // a member name, free again once its member is found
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
