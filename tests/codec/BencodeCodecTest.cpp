#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "codec/BencodeCodec.h"
#include "codec/CodecTestSupport.h"
#include "common/Exception.h"

namespace {

using namespace std::string_literals;

struct DecodeCase {
    std::string bytes;
    std::string expected;  // JSON text of the expected tree
    std::string rest;      // bytes left unread after the value
};

class BencodeDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(BencodeDecode, GivesTreeAndReadsNothingBeyondTheValue) {
    std::istringstream stream(GetParam().bytes);
    Json::Value value("previous");
    BencodeCodec().Decode(stream, value);
    EXPECT_PRED2(SameTree, value, JsonOf(GetParam().expected));
    EXPECT_EQ(Rest(stream), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BencodeDecode,
    testing::Values(DecodeCase{"i-42e", "-42", ""}, DecodeCase{"i0e", "0", ""},
                    DecodeCase{"i-0e", "0", ""},
                    DecodeCase{"i99999999999999999999e", "9223372036854775807", ""},
                    DecodeCase{"i-99999999999999999999e", "-9223372036854775808", ""},
                    DecodeCase{"iabce", "0", ""}, DecodeCase{"i12xe", "12", ""},
                    DecodeCase{"i 7e", "7", ""}, DecodeCase{"4:spam", "\"spam\"", ""},
                    DecodeCase{"0:", "\"\"", ""}, DecodeCase{"3x:abc", "\"abc\"", ""},
                    DecodeCase{"le", "[]", ""}, DecodeCase{"de", "{}", ""},
                    DecodeCase{"d3:keyi1e3:keyi2ee", "{\"key\": 2}", ""},
                    DecodeCase{"di7e3:sixe", "{\"7\": \"six\"}", ""},
                    DecodeCase{"dxi1ee", "{\"\": 1}", ""}, DecodeCase{"lxe", "[null]", ""},
                    DecodeCase{"x", "null", ""}, DecodeCase{"-1:abc", "null", "1:abc"},
                    DecodeCase{"xi1e", "null", "i1e"}, DecodeCase{"i5eXYZ", "5", "XYZ"},
                    DecodeCase{"4:spamtail", "\"spam\"", "tail"}, DecodeCase{"lei1e", "[]", "i1e"},
                    DecodeCase{"d1:bi1e1:al2:xyee", "{\"a\": [\"xy\"], \"b\": 1}", ""},
                    DecodeCase{"ll1:aeli-3eee", "[[\"a\"], [-3]]", ""}));

TEST(BencodeDecode, IntegersAreSigned64Bit) {
    for (const std::string bytes : {"i1e", "i9223372036854775807e", "d1:ai5ee"}) {
        std::istringstream stream(bytes);
        Json::Value value;
        BencodeCodec().Decode(stream, value);
        const Json::Value& number = value.isObject() ? value["a"] : value;
        EXPECT_EQ(number.type(), Json::intValue) << bytes;
    }
}

TEST(BencodeDecode, StringKeepsNulBytesAndEncodesBackTheSame) {
    const std::string bytes = "d4:ke\0yi1e6:pieces5:\0a\0\0be"s;
    std::istringstream stream(bytes);
    Json::Value value;
    BencodeCodec().Decode(stream, value);
    EXPECT_EQ(value["pieces"].asString(), "\0a\0\0b"s);
    EXPECT_EQ(value["ke\0y"s].asInt(), 1);
    std::ostringstream out;
    BencodeCodec().Encode(out, value);
    EXPECT_EQ(out.str(), bytes);
}

TEST(BencodeDecode, EmptyNonThrowingStreamGivesNull) {
    std::istringstream stream("");
    Json::Value value("previous");
    BencodeCodec().Decode(stream, value);
    EXPECT_TRUE(value.isNull());
}

// Data that ends inside a value: the message on a stream that does not throw, value untouched.
class BencodeTruncated : public testing::TestWithParam<std::string> {};

TEST_P(BencodeTruncated, RaisesUnexpectedEndAndKeepsValue) {
    std::istringstream stream(GetParam());
    Json::Value value("previous");
    try {
        BencodeCodec().Decode(stream, value);
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Unexpected end of bencoded data");
    }
    EXPECT_EQ(value, Json::Value("previous"));
}

TEST_P(BencodeTruncated, ThrowingStreamRaisesItsFailure) {
    std::istringstream stream = ThrowingStream(GetParam());
    Json::Value value;
    EXPECT_THROW(BencodeCodec().Decode(stream, value), std::ios_base::failure);
}

INSTANTIATE_TEST_SUITE_P(Ends, BencodeTruncated,
                         testing::Values("i12", "i", "5", "12", "4:spa", "l", "li1e", "d", "d1:a",
                                         "d1:ai1e", "ll", "4000000000000000000:abc",
                                         "18446744073709551615:x"));

TEST(BencodeDecode, EmptyThrowingStreamRaisesItsFailure) {
    std::istringstream stream = ThrowingStream("");
    Json::Value value;
    EXPECT_THROW(BencodeCodec().Decode(stream, value), std::ios_base::failure);
}

TEST(BencodeDecode, ContainerKeyRaisesTheLibraryConversionError) {
    for (const std::string bytes : {"dli1ee1:ae", "ddei1ee"}) {
        std::istringstream stream(bytes);
        Json::Value value;
        try {
            BencodeCodec().Decode(stream, value);
            FAIL() << bytes;
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("Type is not convertible to string"),
                      std::string::npos)
                << error.what();
        }
    }
}

std::string Nested(int depth, char open) {
    std::string bytes(static_cast<std::size_t>(depth), open);
    if (open == 'd') {
        bytes.clear();
        for (int i = 0; i < depth; ++i) bytes += "d1:k";
        bytes += "i0e";
    }
    return bytes + std::string(static_cast<std::size_t>(depth), 'e');
}

TEST(BencodeDecode, NestingUpTo1024IsAccepted) {
    for (const char open : {'l', 'd'}) {
        std::istringstream stream(Nested(1024, open));
        Json::Value value;
        BencodeCodec().Decode(stream, value);
        const Json::Value* inner = &value;
        int depth = 0;
        while (inner->isArray() || inner->isObject()) {
            inner = inner->isArray() ? (inner->empty() ? nullptr : &(*inner)[0]) : &(*inner)["k"];
            ++depth;
            if (inner == nullptr) break;
        }
        EXPECT_EQ(depth, 1024) << open;
    }
}

TEST(BencodeDecode, NestingBeyond1024IsRefused) {
    for (const std::string& bytes :
         {Nested(1025, 'l'), Nested(1025, 'd'), std::string(1000000, 'l')}) {
        std::istringstream stream(bytes);
        Json::Value value;
        try {
            BencodeCodec().Decode(stream, value);
            FAIL() << "no exception";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Bencoded data is nested too deeply");
        }
    }
}

TEST(BencodeDecode, SuccessiveDecodesAreIndependent) {
    std::istringstream stream("d1:ai1eed1:bi2ee");
    BencodeCodec codec;
    Json::Value first;
    Json::Value second;
    codec.Decode(stream, first);
    codec.Decode(stream, second);
    EXPECT_EQ(first, JsonOf("{\"a\": 1}"));
    EXPECT_EQ(second, JsonOf("{\"b\": 2}"));
}

struct EncodeCase {
    Json::Value value;
    std::string bytes;
};

class BencodeEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(BencodeEncode, WritesBytes) {
    std::ostringstream out;
    BencodeCodec().Encode(out, GetParam().value);
    EXPECT_EQ(out.str(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, BencodeEncode,
    testing::Values(
        EncodeCase{JsonOf("{\"b\": 1, \"a\": \"x\"}"), "d1:a1:x1:bi1ee"},
        EncodeCase{Json::Value(std::numeric_limits<Json::UInt64>::max()), "i18446744073709551615e"},
        EncodeCase{Json::Value(std::numeric_limits<Json::Int64>::min()), "i-9223372036854775808e"},
        EncodeCase{Json::Value(0), "i0e"}, EncodeCase{Json::Value(""), "0:"},
        EncodeCase{Json::Value("a\0b"s), "3:a\0b"s}, EncodeCase{JsonOf("[]"), "le"},
        EncodeCase{JsonOf("{}"), "de"},
        EncodeCase{JsonOf("{\"ab\": 1, \"a\": 2, \"\\u00ff\": 3, \"B\": 4}"),
                   "d1:Bi4e1:ai2e2:abi1e2:\xc3\xbfi3ee"},
        EncodeCase{JsonOf("[1, [\"xy\", {\"k\": []}], -5]"), "li1el2:xyd1:kleeei-5ee"}));

TEST(BencodeEncode, RefusesNullDoubleAndBoolean) {
    const struct {
        Json::Value value;
        const char* message;
    } cases[] = {{Json::Value(), "Unable to bencode value: null"},
                 {Json::Value(true), "Unable to bencode value: true"},
                 {Json::Value(false), "Unable to bencode value: false"},
                 {Json::Value(1.5), "Unable to bencode value: 1.5"}};
    for (const auto& item : cases) {
        std::ostringstream out;
        try {
            BencodeCodec().Encode(out, item.value);
            FAIL() << item.message;
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), item.message);
        }
        EXPECT_EQ(out.str(), "");
    }
}

TEST(BencodeEncode, KeepsWhatWasWrittenBeforeTheFailingElement) {
    std::ostringstream out;
    EXPECT_THROW(BencodeCodec().Encode(out, JsonOf("[1, true, 2]")), Exception);
    EXPECT_EQ(out.str(), "li1e");
}

// Formats numbers with thousands separators, as some user locales do.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(BencodeCodec, NumbersIgnoreTheLocale) {
    const std::locale grouped(std::locale::classic(), new Grouping);
    const std::locale previous = std::locale::global(grouped);
    std::ostringstream out;
    out.imbue(grouped);
    BencodeCodec().Encode(out,
                          JsonOf("{\"n\": 1234567, \"s\": \"" + std::string(1234, 'x') + "\"}"));
    std::istringstream in(out.str());
    in.imbue(grouped);
    Json::Value value;
    BencodeCodec().Decode(in, value);
    std::locale::global(previous);
    EXPECT_EQ(out.str().substr(0, 16), "d1:ni1234567e1:s");
    EXPECT_EQ(out.str().substr(16, 5), "1234:");
    EXPECT_EQ(value["n"].asInt64(), 1234567);
}

// A stream buffer that accepts no byte at all.
struct FullBuffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(BencodeEncode, FailedWriteSetsBadbitOrThrows) {
    FullBuffer buffer;
    std::ostream quiet(&buffer);
    BencodeCodec().Encode(quiet, Json::Value(1));
    EXPECT_TRUE(quiet.bad());

    std::ostream throwing(&buffer);
    throwing.exceptions(std::ios::failbit | std::ios::badbit);
    EXPECT_THROW(BencodeCodec().Encode(throwing, Json::Value(1)), std::ios_base::failure);
}

}  // namespace
