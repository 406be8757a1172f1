/*
 * Builds bencoded values through chained writer calls and compares the finished bytes, or the
 * exception, with what is expected. A value is opened, filled and closed in call order, and Finish
 * or FinishSpliced ends the chain once each container is closed. Where there are two ways to write
 * the same value, splicing or copying, filling in place or passing whole, both are run and must
 * give identical bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/BencodeWriter.h"

namespace {

using namespace std::string_literals;

TEST(BencodeWriterTest, WritesNestedValuesAsBencoding) {
    BencodeWriter writer;
    // The keys are given in ascending order, a, b, info, l, because the writer refuses any other.
    // The length of the second value counts its NUL, giving "3:", and the Raw text goes in without
    // a length prefix.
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

// Spliced views come back as themselves, not copies, between the writer's own bytes, first,
// last, side by side; joined, or through Finish, the same bytes as Raw gives.
TEST(BencodeWriterTest, SplicedViewsStayViewsInTheirPlace) {
    const std::string info = "d4:name1:ne";
    const std::string list = "li1ee";
    const std::string_view infoView = info, listView = list;
    // The same calls run in both modes, so a difference in the result can come only from Spliced.
    // The views point into info and list, which must outlive the writers and the pieces.
    const auto write = [&](bool spliced) {
        BencodeWriter writer;
        writer.BeginDict().Key("a").Int(1).Key("b");
        spliced ? writer.Spliced(infoView) : writer.Raw(infoView);
        writer.Key("c");
        spliced ? writer.Spliced(listView) : writer.Raw(listView);
        writer.End();
        return writer;
    };
    const std::string expected = write(false).Finish();
    EXPECT_EQ(expected, "d1:ai1e1:bd4:name1:ne1:cli1eee");
    EXPECT_EQ(write(true).Finish(), expected);
    const SplicedBytes spliced = write(true).FinishSpliced();
    EXPECT_EQ(spliced.Joined(), expected);
    const std::vector<std::string_view> pieces = spliced.Pieces();
    // The writer's own bytes and the spliced views alternate, beginning and ending with own bytes:
    // two views make five pieces.
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0], "d1:ai1e1:b");
    // Comparing addresses, not contents, is what shows that the view was not copied.
    EXPECT_EQ(pieces[1].data(), info.data());
    EXPECT_EQ(pieces[2], "1:c");
    EXPECT_EQ(pieces[3].data(), list.data());
    EXPECT_EQ(pieces[4], "e");

    BencodeWriter alone;
    const std::vector<std::string_view> only = alone.Spliced(infoView).FinishSpliced().Pieces();
    // With nothing written around the view, the pieces before and after it are still there, but
    // empty.
    ASSERT_EQ(only.size(), 3u);
    EXPECT_EQ(only[0], "");
    EXPECT_EQ(only[1].data(), info.data());
    EXPECT_EQ(only[2], "");
}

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
    // Adds two bytes, so an announced size of 3 or 1 is wrong in either direction. In the last
    // check the size is right, but a dictionary needs a key first.
    const auto appendTwo = [](std::string& out) { out += "ab"; };
    EXPECT_THROW(BencodeWriter().BytesFilled(3, appendTwo), std::logic_error);
    EXPECT_THROW(BencodeWriter().BytesFilled(1, appendTwo), std::logic_error);
    EXPECT_THROW(BencodeWriter().BeginDict().BytesFilled(2, appendTwo), std::logic_error);
}

// A byte string filled in place is the same value as one given whole, in a list or a dictionary.
TEST(BencodeWriterTest, BytesFilledInPlaceAreBytes) {
    // Produces 301 bytes, 300 "x" and a NUL, exactly the size announced below.
    const auto fill = [](std::string& out) { out.append(300, 'x').push_back('\0'); };
    BencodeWriter filled;
    filled.BeginDict().Key("a").BytesFilled(301, fill).Key("b").BeginList();
    filled.BytesFilled(0, [](std::string&) {}).End().End();
    BencodeWriter whole;
    whole.BeginDict().Key("a").Bytes(std::string(300, 'x') + '\0').Key("b").BeginList();
    whole.Bytes("").End().End();
    EXPECT_EQ(filled.Finish(), whole.Finish());
}

}  // namespace
