/*
 * Checks the exact bytes that a chain of BencodeWriter calls produces, and that calls in an
 * impossible order throw std::logic_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "codec/BencodeWriter.h"

namespace {

using namespace std::string_literals;

TEST(BencodeWriterTest, WritesNestedValuesAsBencoding) {
    BencodeWriter writer;
    writer.BeginDict()
        .Key("a")
        .Int(-42)
        .Key("b")
        .Bytes("x\0y"s)
        .Key("info")
        .Raw("d4:name1:ne")
        .Key("l")
        .BeginList()
        .Int(0)
        .BeginDict()
        .End()
        .BeginList()
        .End()
        .End()
        .End();
    EXPECT_EQ(writer.Finish(), "d1:ai-42e1:b3:x\0y4:infod4:name1:ne1:lli0edeleee"s);
}

// Keys must strictly ascend, so a repeated one is refused like a smaller one. A key needs its
// value before End, and Finish needs exactly one complete value, with no container left open.
TEST(BencodeWriterTest, MisuseIsALogicError) {
    EXPECT_THROW(BencodeWriter().BeginDict().Key("b").Int(1).Key("a"), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginDict().Key("a").Int(1).Key("a"), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginDict().Int(1), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginDict().Key("a").End(), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginList().Key("a"), std::logic_error);
    EXPECT_THROW(BencodeWriter().End(), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginList().Finish(), std::logic_error);
    EXPECT_THROW(BencodeWriter().Finish(), std::logic_error);
    EXPECT_THROW(BencodeWriter().Int(1).Int(2), std::logic_error);
}

}  // namespace
