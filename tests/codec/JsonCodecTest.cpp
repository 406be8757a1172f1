/*
 * Checks JsonCodec in both directions: the exact text that Encode writes for a tree, and the tree
 * that Decode reads from a stream. Malformed text gives a report on standard error and then an
 * exception, while a stream set to throw raises its own failure when it is empty. Further tests
 * send NUL bytes through both directions and use one codec twice.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "codec/CodecTestSupport.h"
#include "codec/JsonCodec.h"

namespace {

using namespace std::string_literals;

struct EncodeCase {
    Json::Value value;
    std::string text;
};

class JsonEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(JsonEncode, WritesTabIndentedTextWithoutFinalLineBreak) {
    std::ostringstream out;
    JsonCodec().Encode(out, GetParam().value);
    EXPECT_EQ(out.str(), GetParam().text);
}

// The last tree is given with "b" before "a" and comes out sorted, because a Json::Value object
// keeps its members in key order.
INSTANTIATE_TEST_SUITE_P(
    Trees, JsonEncode,
    testing::Values(EncodeCase{Json::Value(Json::objectValue), "{}"},
                    EncodeCase{Json::Value(), "null"}, EncodeCase{Json::Value(true), "true"},
                    EncodeCase{Json::Value("a\0b"s), "\"a\\u0000b\""},
                    EncodeCase{JsonOf("{\"b\": [1, 2], \"a\": {\"c\": \"x\"}}"),
                               "{\n\t\"a\" : \n\t{\n\t\t\"c\" : \"x\"\n\t},\n\t\"b\" : "
                               "[ 1, 2 ]\n}"}));

struct DecodeCase {
    std::string text;
    Json::Value expected;
};

class JsonDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(JsonDecode, ReadsTheWholeDocument) {
    std::istringstream stream = ThrowingStream(GetParam().text);
    // The old content shows that Decode replaces the value.
    Json::Value value("previous");
    JsonCodec().Decode(stream, value);
    EXPECT_EQ(value, GetParam().expected);
    // Decode has to consume the blanks after the document as well. Reaching the end does not throw
    // here, since the stream throws on failbit and badbit but not on eofbit alone.
    EXPECT_TRUE(stream.eof());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonDecode,
    testing::Values(DecodeCase{"42", Json::Value(42)}, DecodeCase{"\"text\"", Json::Value("text")},
                    DecodeCase{"// note\n{\"a\": /* one */ 1}\n", JsonOf("{\"a\": 1}")},
                    DecodeCase{"[\"a\\u0000b\"]", JsonOf("[\"a\\u0000b\"]")},
                    DecodeCase{"{\"k\": null}   ", JsonOf("{\"k\": null}")}));

TEST(JsonDecode, StringKeepsNulBytesThroughDecodeAndEncode) {
    std::istringstream stream("{\"key\": \"a\\u0000b\"}");
    Json::Value value;
    JsonCodec().Decode(stream, value);
    EXPECT_EQ(value["key"].asString(), "a\0b"s);
    std::ostringstream out;
    JsonCodec().Encode(out, value);
    EXPECT_EQ(out.str(), "{\n\t\"key\" : \"a\\u0000b\"\n}");
}

// The first text has 11 characters, so the reported column 12 is the place just past its end.
TEST(JsonDecode, MalformedDocumentReportsOnStandardErrorAndThrows) {
    const struct {
        std::string text;
        std::string report;
    } cases[] = {{"{\"a\": [1, 2",
                  "Error from reader: * Line 1, Column 12\n  Missing ',' or ']' in array "
                  "declaration\n"},
                 {"",
                  "Error from reader: * Line 1, Column 1\n  Syntax error: value, object or "
                  "array expected.\n"}};
    for (const auto& item : cases) {
        std::istringstream stream(item.text);
        Json::Value value;
        testing::internal::CaptureStderr();
        try {
            JsonCodec().Decode(stream, value);
            // FAIL would leave the test with standard error still captured; ADD_FAILURE goes on to
            // the line that ends the capture.
            ADD_FAILURE() << item.text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "reader error");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), item.report);
    }
}

// The same empty text on an ordinary stream ends in "reader error"; here the stream's exception
// comes out instead.
TEST(JsonDecode, EmptyThrowingStreamRaisesItsFailure) {
    std::istringstream stream = ThrowingStream("");
    Json::Value value;
    EXPECT_THROW(JsonCodec().Decode(stream, value), std::ios_base::failure);
}

TEST(JsonCodec, SuccessiveCallsAreIndependent) {
    JsonCodec codec;
    std::istringstream first("{\"a\": 1}");
    std::istringstream second("[true]");
    Json::Value value;
    codec.Decode(first, value);
    // The second document is an array, so anything left over from the first, an object, would show
    // in the comparison.
    codec.Decode(second, value);
    EXPECT_EQ(value, JsonOf("[true]"));
}

}  // namespace
