/*
 * Checks how JSON trees are written as styled text and how a text holding several JSON documents
 * in a row is read back. Both directions run over tables of input and exact result, with NUL bytes
 * in strings among them. Failures are checked by their full message, including the offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/CodecTestSupport.h"
#include "codec/JsonText.h"
#include "common/Exception.h"

namespace {

using namespace std::string_literals;

TEST(JsonTextTest, StyledTextIsTabIndentedWithoutFinalLineBreak) {
    const struct {
        Json::Value value;
        std::string text;
    } cases[] = {
        {Json::Value(Json::objectValue), "{}"},
        {Json::Value(), "null"},
        {Json::Value(true), "true"},
        {Json::Value("a\0b"s), "\"a\\u0000b\""},
        {JsonOf("{\"b\": [1, 2], \"a\": {\"c\": \"x\"}}"),
         "{\n\t\"a\" : \n\t{\n\t\t\"c\" : \"x\"\n\t},\n\t\"b\" : [ 1, 2 ]\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToStyledJson(c.value), c.text) << c.text;
    }
}

// Deluge's config files: a header object, then the data object; NUL bytes in strings survive.
TEST(JsonTextTest, SequenceOfDocuments) {
    const struct {
        std::string text;
        std::vector<Json::Value> documents;
    } cases[] = {
        {"{\"file\": 1, \"format\": 1}{\"a\": 2}",
         {JsonOf("{\"file\": 1, \"format\": 1}"), JsonOf("{\"a\": 2}")}},
        {" {\"file\": 1}\n\n{\n  \"k\": \"a\\u0000b\"\n}\n",
         {JsonOf("{\"file\": 1}"), JsonOf("{\"k\": \"a\\u0000b\"}")}},
        {"[1] {}", {JsonOf("[1]"), Json::Value(Json::objectValue)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeJsonSequence(c.text), c.documents) << c.text;
    }
    // The expected text has the s suffix, so all three bytes are compared and a string cut at the
    // NUL would fail.
    EXPECT_EQ(DecodeJsonSequence("{\"k\": \"a\\u0000b\"}")[0]["k"].asString(), "a\0b"s);
}

TEST(JsonTextTest, TextThatIsNoSequenceNamesTheOffset) {
    // The offset is where reading stopped: in the third row the first document takes 8 bytes and
    // the unfinished one 11, hence 19. In the fourth, the space at 8 is skipped and the "2" is at
    // 9. Blank text alone reports 0.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "not valid JSON at offset 0"},
        {"  \n", "not valid JSON at offset 0"},
        {"{\"a\": 1}{\"b\": [1, 2", "not valid JSON at offset 19"},  // where it ends early
        {"{\"a\": 1} 2", "not valid JSON at offset 9"},  // strict: only arrays and objects
        {"{\"a\": 1} // note", "not valid JSON at offset 9"},
    };
    for (const auto& c : cases) {
        try {
            DecodeJsonSequence(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), c.error) << c.text;
        }
    }
}

}  // namespace
