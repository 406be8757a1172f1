/*
 * Pins the exact bytes BencodeCodec writes for JSON trees, and what happens when a value or the
 * stream fails it. An unsupported value raises Exception, while a stream that takes no bytes
 * reports it through its own state. One test also decodes the output again, under a locale that
 * groups digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "codec/BencodeCodec.h"
#include "codec/BencodeDecoder.h"
#include "codec/CodecTestSupport.h"
#include "common/Exception.h"

namespace {

using namespace std::string_literals;

// Encoding from JSON trees, which the Transmission target still uses.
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

// Keys come out in byte order, not input order: "B" (0x42) before "a", "a" before its extension
// "ab", and U+00FF last. Lengths count bytes, so that one character, two bytes in UTF-8, gets the
// prefix 2.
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
            // FAIL returns from the whole test, so the first value accepted by mistake also ends
            // the remaining cases.
            FAIL() << item.message;
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), item.message);
        }
        EXPECT_EQ(out.str(), "");
    }
}

TEST(BencodeEncode, KeepsWhatWasWrittenBeforeTheFailingElement) {
    // Nothing is rolled back: "l" and "i1e" are out when true throws, and neither the 2 nor the
    // closing "e" follows. A caller that catches the exception is left with a truncated value in
    // the stream.
    std::ostringstream out;
    EXPECT_THROW(BencodeCodec().Encode(out, JsonOf("[1, true, 2]")), Exception);
    EXPECT_EQ(out.str(), "li1e");
}

// Formats numbers with thousands separators, as some user locales do.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream that obeyed this would print 1234567 as 1.234.567 and the
    // length 1234 as 1.234, both invalid bencode.
    std::string do_grouping() const override { return "\3"; }
};

TEST(BencodeCodec, NumbersIgnoreTheLocale) {
    const std::locale grouped(std::locale::classic(), new Grouping);
    // Setting the global locale as well reaches streams created inside the codec, which imbuing
    // out alone would not.
    const std::locale previous = std::locale::global(grouped);
    std::ostringstream out;
    out.imbue(grouped);
    BencodeCodec().Encode(out,
                          JsonOf("{\"n\": 1234567, \"s\": \"" + std::string(1234, 'x') + "\"}"));
    const Document decoded = DecodeBencode(out.str());
    // Restored before the checks, so that neither their output nor later tests run under the
    // grouping locale.
    std::locale::global(previous);
    EXPECT_EQ(out.str().substr(0, 16), "d1:ni1234567e1:s");
    EXPECT_EQ(out.str().substr(16, 5), "1234:");
    EXPECT_EQ(decoded.Root().Find("n")->AsInt(), 1234567);
}

// A stream buffer that accepts no byte at all.
struct FullBuffer : std::streambuf {
    // The buffer never sets up a put area, so every write ends up here and is told it failed.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(BencodeEncode, FailedWriteSetsBadbitOrThrows) {
    FullBuffer buffer;
    std::ostream quiet(&buffer);
    // With the default exception mask Encode returns normally, so a caller must check the stream
    // to learn that the bytes were lost.
    BencodeCodec().Encode(quiet, Json::Value(1));
    EXPECT_TRUE(quiet.bad());

    std::ostream throwing(&buffer);
    throwing.exceptions(std::ios::failbit | std::ios::badbit);
    EXPECT_THROW(BencodeCodec().Encode(throwing, Json::Value(1)), std::ios_base::failure);
}

}  // namespace
