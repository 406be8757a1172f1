/*
 * Feeds handwritten pickle bytes to PickleCodec and compares the resulting JSON tree or the error
 * raised. Most tests go through Decode(), which uses a stream that throws when it runs dry. Tests
 * about the end of the data, or about what happens to an earlier value, build their own stream,
 * since a throwing one would raise its own failure before the codec could report anything. Later
 * tests cover the memo, the limits on nesting and on repeated shared values, and Encode, which
 * only throws.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "codec/CodecTestSupport.h"
#include "codec/PickleCodec.h"
#include "common/Exception.h"

namespace {

using namespace std::string_literals;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within its INSTANTIATE_TEST_SUITE_P block.
struct DecodeCase {
    std::string name;
    std::string bytes;
    std::string expected;  // JSON text of the tree
};

std::string CaseName(const testing::TestParamInfo<DecodeCase>& info) {
    return info.param.name;
}

// Exceptions pass through to the caller, which the failure tests rely on. Input that ends before
// STOP raises std::ios_base::failure here, so a case with a missing final '.' cannot pass by
// returning null.
Json::Value Decode(const std::string& bytes) {
    std::istringstream stream = ThrowingStream(bytes);
    Json::Value value;
    PickleCodec().Decode(stream, value);
    return value;
}

class PickleDecode : public testing::TestWithParam<DecodeCase> {};

// Two cases need care. In "(I1\nI2\n(I3\nI4\n10t." the '1' drops 4, 3 and the inner mark, the '0'
// drops 2, and 't' makes a tuple of what remains, [1]. For a repeated key, DICT ('d') keeps the
// first value, so k is 1, but SETITEMS ('u') lets the later one win, so key 1 ends up as 3.
TEST_P(PickleDecode, GivesTree) {
    // The trees are compared as printed text, so an expected number may be signed or unsigned.
    // Integers beyond 64 bits are expected at the nearest limit: 99999999999999999999 becomes
    // 9223372036854775807.
    EXPECT_PRED2(SameTree, Decode(GetParam().bytes), JsonOf(GetParam().expected));
}

// Protocol 0 as Python 2 (and so Deluge 1.3) wrote it.
INSTANTIATE_TEST_SUITE_P(
    Protocol0, PickleDecode,
    testing::Values(
        DecodeCase{"DictOfListWithPut", "(dp0\nS'a'\np1\nI1\nsS'b'\np2\n(lp3\nI2\naI01\nas.",
                   R"({"a": 1, "b": [2, true]})"},
        DecodeCase{"Tuple", "(I1\nI2\nI3\nt.", "[1, 2, 3]"},
        DecodeCase{"List", "(I1\nI2\nI3\nl.", "[1, 2, 3]"},
        DecodeCase{"OldStyleInstance", "(imodule\nClass\np0\n(dp1\nS'x'\nI5\nsb.", R"({"x": 5})"},
        DecodeCase{"InstWithArguments", "(S'k'\nI1\nimodule\nClass\n.", R"({"k": 1})"},
        DecodeCase{"False", "I00\n.", "false"}, DecodeCase{"True", "I01\n.", "true"},
        DecodeCase{"One", "I1\n.", "1"}, DecodeCase{"MinusSeven", "I-7\n.", "-7"},
        DecodeCase{"IntStopsAtText", "I12abc\n.", "12"},
        DecodeCase{"LongClamped", "L99999999999999999999L\n.", "9223372036854775807"},
        DecodeCase{"LongNegativeClamped", "L-99999999999999999999L\n.", "-9223372036854775808"},
        DecodeCase{"LongWithL", "L42L\n.", "42"}, DecodeCase{"LongWithoutL", "L42\n.", "42"},
        DecodeCase{"Float", "F1.5\n.", "1.5"}, DecodeCase{"FloatStopsAtText", "F2.5e1x\n.", "25.0"},
        DecodeCase{"None", "N.", "null"},
        DecodeCase{"StringEscapedQuote", "S'it\\'s'\n.", R"("it's")"},
        DecodeCase{"StringDoubleQuotes", "S\"x\"\n.", R"("x")"},
        DecodeCase{"StringOneCharacter", "S'\n.", R"("")"},
        DecodeCase{"StringHexEscapes", "S'caf\\xc3\\xa9'\n.", "\"caf\\u00e9\""},
        DecodeCase{"StringOctalEscapes", "S'\\303\\251\\0\\1010'\n.", "\"\\u00e9\\u0000A0\""},
        DecodeCase{"StringShortHexStandsForItself", "S'\\x4'\n.", R"("x4")"},
        DecodeCase{"StringControlEscapes", "S'\\b\\f\\n\\r\\t\\q\\\\\\\"'\n.",
                   R"("\b\f\n\r\tq\\\"")"},
        DecodeCase{"UnicodeEscape", "Vcaf\\u00e9\n.", "\"caf\\u00e9\""},
        DecodeCase{"UnicodeRawLatin1Byte", "Vjos\xe9\n.", "\"jos\\u00e9\""},
        DecodeCase{"UnicodeSurrogatePair", "V\\ud83d\\ude00\n.", "\"\\ud83d\\ude00\""},
        DecodeCase{"UnicodeLongEscape", "V\\U0001f600\n.", "\"\\ud83d\\ude00\""},
        DecodeCase{"UnicodeBackslashEscape", "VC:\\u005cx\n.", R"("C:\\x")"},
        DecodeCase{"UnicodeTrailingBackslash", "Vab\\\n.", R"("ab\\")"},
        DecodeCase{"UnicodeNoHexEscape", "V\\x41\n.", R"("x41")"},
        DecodeCase{"UnicodeLoneLowSurrogate", "V\\udc00\n.", "\"\\udc00\""},
        DecodeCase{"EmptyContainers", "(}])t.", "[{}, [], []]"},
        DecodeCase{"PopAndPopMark", "(I1\nI2\n(I3\nI4\n10t.", "[1]"},
        DecodeCase{"DupSharesTheObject", "(]2I1\nat.", "[[1], [1]]"},
        DecodeCase{"DictDuplicateKeyTopDown", "(S'k'\nI1\nS'k'\nI2\nd.", R"({"k": 1})"},
        DecodeCase{"KeysConvertedToText", "(dI7\nS'a'\nsNI1\nsI01\nI2\ns.",
                   R"({"7": "a", "": 1, "true": 2})"},
        DecodeCase{"GlobalIsAName", "cdeluge.core\nTorrentState\n.",
                   R"("deluge.core.TorrentState")"},
        DecodeCase{"ReduceGivesObjectForBuild",
                   "ccopy_reg\n_reconstructor\n(c__main__\nC\nc__builtin__\nobject\nNtR(dS'x'\n"
                   "I1\nsb.",
                   R"({"x": 1})"},
        DecodeCase{"DelugeState",
                   "(ideluge.core.torrentmanager\nTorrentManagerState\np0\n(dp1\nS'torrents'\np2\n"
                   "(lp3\n(ideluge.core.torrentmanager\nTorrentState\np4\n(dp5\nS'save_path'\np6\n"
                   "VC:\\u005cDownloads\\u005cjos\xe9 \\U0001f600\np7\nsS'file_priorities'\np8\n"
                   "(lp9\nI1\naI0\nasS'max_download_speed'\np10\nF-1.0\nsbasg6\nI0\nsb.",
                   R"({"torrents": [{"save_path": "C:\\Downloads\\jos\u00e9 \ud83d\ude00",
                       "file_priorities": [1, 0], "max_download_speed": -1.0}],
                       "save_path": 0})"}),
    CaseName);

// Protocols 1 to 5, written out byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Binary, PickleDecode,
    testing::Values(
        DecodeCase{"Proto2Header", "\x80\x02N.", "null"}, DecodeCase{"BinInt1", "K\xff.", "255"},
        DecodeCase{"BinInt2", "M\x2c\x01.", "300"},
        DecodeCase{"BinIntNegative", "J\xfe\xff\xff\xff.", "-2"},
        DecodeCase{"Long1Empty", "\x8a\x00."s, "0"},
        DecodeCase{"Long1MinusOne", "\x8a\x01\xff.", "-1"},
        DecodeCase{"Long1Positive", "\x8a\x02\xff\x00."s, "255"},
        DecodeCase{"Long1SignBytes", "\x8a\x03\xfe\xff\xff.", "-2"},
        DecodeCase{"Long1Min", "\x8a\x08\x00\x00\x00\x00\x00\x00\x00\x80."s,
                   "-9223372036854775808"},
        DecodeCase{"Long1ClampedHigh", "\x8a\x09\x00\x00\x00\x00\x00\x00\x00\x80\x00."s,
                   "9223372036854775807"},
        DecodeCase{"Long1ClampedLow", "\x8a\x09\x00\x00\x00\x00\x00\x00\x00\x00\xff."s,
                   "-9223372036854775808"},
        DecodeCase{"Long4", "\x8b\x02\x00\x00\x00\x00\x01."s, "256"},
        DecodeCase{"BinFloat", "G?\xf8\x00\x00\x00\x00\x00\x00."s, "1.5"},
        DecodeCase{"BinStringRaw", "T\x03\x00\x00\x00\\x1."s, R"("\\x1")"},
        DecodeCase{"ShortBinString",
                   "U\x03"
                   "abc.",
                   R"("abc")"},
        DecodeCase{"BinUnicode", "X\x02\x00\x00\x00\xc3\xa9."s, "\"\\u00e9\""},
        DecodeCase{"ShortBinUnicode", "\x8c\x01z.", R"("z")"},
        DecodeCase{"BinUnicode8", "\x8d\x02\x00\x00\x00\x00\x00\x00\x00hi."s, R"("hi")"},
        DecodeCase{"BinBytes8", "\x8e\x01\x00\x00\x00\x00\x00\x00\x00\x01."s, "\"\\u0001\""},
        DecodeCase{"ByteArray8", "\x96\x01\x00\x00\x00\x00\x00\x00\x00q."s, R"("q")"},
        DecodeCase{"ShortBinBytes", "C\x01\x7f.", "\"\\u007f\""},
        DecodeCase{"NewTrueFalse", "\x88\x89\x86.", "[true, false]"},
        DecodeCase{"Tuple1And3", "K\x01\x85K\x02K\x03K\x04\x87\x86.", "[[1], [2, 3, 4]]"},
        DecodeCase{"Appends",
                   "](K\x01K\x02"
                   "e.",
                   "[1, 2]"},
        DecodeCase{"SetItemsLaterWins", "}(K\x01K\x02K\x01K\x03U\x01kNu.",
                   R"({"1": 3, "k": null})"},
        DecodeCase{"SetsAsArrays", "\x8f(K\x01K\x02\x90(K\x03\x91\x86.", "[[1, 2], [3]]"},
        DecodeCase{"MemoizeAndGets",
                   "\x8c\x01"
                   "a\x94"
                   "0]q\x05"
                   "0h\x00j\x05\x00\x00\x00\x86."s,
                   R"(["a", []])"},
        DecodeCase{"Frame", "\x80\x04\x95\x03\x00\x00\x00\x00\x00\x00\x00K\x01."s, "1"},
        DecodeCase{"NewObjAndBuild",
                   "\x80\x02"
                   "cdeluge.core.torrentmanager\nTorrentState\nq\x00)\x81q\x01}q\x02"s
                   "X\x02\x00\x00\x00idK\x05sbh\x01\x86."s,
                   R"([{"id": 5}, {"id": 5}])"},
        DecodeCase{"NewObjEx",
                   "\x8c\x01m\x8c\x01"
                   "C\x93)}\x92}U\x01kK\x01sb.",
                   R"({"k": 1})"},
        DecodeCase{"StackGlobalIsAName",
                   "\x8c\x01m\x8c\x01"
                   "C\x93.",
                   R"("m.C")"},
        DecodeCase{"Obj",
                   "(cm\nC\nK\x01o}U\x01"
                   "aK\x01sb.",
                   R"({"a": 1})"},
        DecodeCase{"Reduce", "cm\nf\n)R.", "{}"}),
    CaseName);

// The memo refers to the object itself, as Python's does: a list that grows after it was put
// into the memo is seen grown through a later GET.
TEST(PickleDecode, MemoRefersToTheObject) {
    // The list is still empty when p0 stores it, then 1 and 2 are appended. g0 pushes the same
    // list again, so both elements of the tuple show [1, 2]; a copy taken at p0 would give [] for
    // the second.
    EXPECT_PRED2(SameTree, Decode("(]p0\nI1\naI2\nag0\nt."), JsonOf("[[1, 2], [1, 2]]"));
    // Slot 0 first holds 1, which is then popped and replaced by 2 in the same slot. A later PUT
    // overwrites an earlier one, so g0 gives 2.
    EXPECT_PRED2(SameTree, Decode("(I1\np0\n0I2\np0\ng0\nt."), JsonOf("[2, 2]"));
}

// SameTree cannot see a difference in signedness, because 5 prints alike either way; this test
// looks at the stored type itself, for INT, LONG, BININT1 and LONG1.
TEST(PickleDecode, IntegersAreSigned64Bit) {
    // The braces hold C strings, and each would be cut at its first NUL byte when converted to
    // std::string; inputs with a NUL need the s suffix.
    for (const std::string bytes : {"I5\n.", "L5L\n.", "K\x05.", "\x8a\x01\x05."}) {
        EXPECT_EQ(Decode(bytes).type(), Json::intValue) << bytes;
    }
}

TEST(PickleDecode, StringsKeepNulBytes) {
    // In this pickle the NUL is written as the escape \x00 and made by the decoder; in the next
    // one NUL bytes stand in the data itself, covered by the length byte 3.
    EXPECT_EQ(Decode("S'a\\x00b'\n."s).asString(), "a\0b"s);
    EXPECT_EQ(Decode("C\x03\x00\x01\x00."s).asString(), "\0\1\0"s);
}

// The message is compared whole, so a change of wording in the codec must be made here too.
struct FailureCase {
    std::string name;
    std::string bytes;
    std::string message;
};

std::string FailureName(const testing::TestParamInfo<FailureCase>& info) {
    return info.param.name;
}

class PickleFailure : public testing::TestWithParam<FailureCase> {};

// Each of these failures must leave the caller's value as it was. The stream does not throw, so
// the codec itself has to notice that data is missing and report it in its own words.
TEST_P(PickleFailure, RaisesExceptionAndKeepsValue) {
    std::istringstream stream(GetParam().bytes);
    Json::Value value("previous");
    try {
        PickleCodec().Decode(stream, value);
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
    // Checked after the catch block, so that it covers the state the exception leaves behind.
    EXPECT_EQ(value, Json::Value("previous"));
}

// A mark blocks access to what lies below it: in "(Na" APPEND finds the mark where its list should
// be and reports an underflow. An odd number of items for key and value pairs is reported the same
// way. Length fields differ in sign: four 0xff bytes are 4294967295 for BINUNICODE, which runs
// past the end of the data, but -1 for BINSTRING, which is refused as negative.
INSTANTIATE_TEST_SUITE_P(
    Messages, PickleFailure,
    testing::Values(
        FailureCase{"Persid", "P1\n.", "Pickle opcode \"P\" not yet supported"},
        FailureCase{"BinPersid", "NQ.", "Pickle opcode \"Q\" not yet supported"},
        FailureCase{"Ext1", "\x82\x01.", "Pickle opcode \"\x82\" not yet supported"},
        FailureCase{"Ext2", "\x83\x01\x00."s, "Pickle opcode \"\x83\" not yet supported"},
        FailureCase{"Ext4", "\x84\x01\x00\x00\x00."s, "Pickle opcode \"\x84\" not yet supported"},
        FailureCase{"NextBuffer", "\x97.", "Pickle opcode \"\x97\" not yet supported"},
        FailureCase{"ReadonlyBuffer", "N\x98.", "Pickle opcode \"\x98\" not yet supported"},
        FailureCase{"UnknownByte", "z", "Pickle opcode \"z\" not yet supported"},
        FailureCase{"Protocol6", "\x80\x06N.", "Pickle protocol 6 not yet supported"},
        FailureCase{"PopEmpty", "0", "Pickle stack underflow in POP"},
        FailureCase{"DupEmpty", "2", "Pickle stack underflow in DUP"},
        FailureCase{"StopEmpty", ".", "Pickle stack underflow in STOP"},
        FailureCase{"StopOnMark", "N(.", "Pickle stack underflow in STOP"},
        FailureCase{"AppendAlone", "Na", "Pickle stack underflow in APPEND"},
        FailureCase{"AppendOntoMark", "(Na", "Pickle stack underflow in APPEND"},
        FailureCase{"BuildAlone", "}b", "Pickle stack underflow in BUILD"},
        FailureCase{"SetItemShort", "NNs", "Pickle stack underflow in SETITEM"},
        FailureCase{"PutEmpty", "p0\n", "Pickle stack underflow in PUT"},
        FailureCase{"DictNoMark", "NNd", "Pickle stack underflow in DICT"},
        FailureCase{"DictOdd", "(NNNd", "Pickle stack underflow in DICT"},
        FailureCase{"InstOdd", "(Nim\nC\n", "Pickle stack underflow in INST"},
        FailureCase{"ListNoMark", "Nl", "Pickle stack underflow in LIST"},
        FailureCase{"TupleNoMark", "t", "Pickle stack underflow in TUPLE"},
        FailureCase{"Tuple2Short", "N\x86", "Pickle stack underflow in TUPLE2"},
        FailureCase{"SetItemsOdd", "}(Nu", "Pickle stack underflow in SETITEMS"},
        FailureCase{"AppendsNoTarget", "(e", "Pickle stack underflow in APPENDS"},
        FailureCase{"NewObjShort", "N\x81", "Pickle stack underflow in NEWOBJ"},
        FailureCase{"ReduceShort", "NR", "Pickle stack underflow in REDUCE"},
        FailureCase{"StackGlobalShort", "\x8c\x01m\x93", "Pickle stack underflow in STACK_GLOBAL"},
        FailureCase{"ObjNoClass", "(o", "Pickle stack underflow in OBJ"},
        FailureCase{"AppendOntoInt", "I1\nI2\na.", "Pickle APPEND onto a value that is not a list"},
        FailureCase{"AppendsOntoDict", "}(I1\ne.",
                    "Pickle APPENDS onto a value that is not a list"},
        FailureCase{"SetItemOntoList", "]I1\nI2\ns.",
                    "Pickle SETITEM onto a value that is not a dict"},
        FailureCase{"EndsWithoutStop", "(I1\n", "Pickle stack is not empty at the end"},
        FailureCase{"EndsInLine", "I1", "Pickle stack is not empty at the end"},
        FailureCase{"MissingLowSurrogate", "V\\ud83dx\n.", "Invalid unicode code point"},
        FailureCase{"LowSurrogateWrong", "V\\ud83d\\u0041\n.", "Invalid unicode code point"},
        FailureCase{"LowSurrogateCut", "V\\ud83d\\u00\n.", "Invalid unicode code point"},
        FailureCase{"HighSurrogateAtEnd", "V\\ud83d\n.", "Invalid unicode code point"},
        FailureCase{"EscapeCut", "V\\u12\n.", "Invalid unicode code point"},
        FailureCase{"LongEscapeCut", "V\\U0001f6\n.", "Invalid unicode code point"},
        FailureCase{"AboveLastCodePoint", "V\\U00110000\n.", "Invalid unicode code point"},
        FailureCase{"BinIntCut", "J\x01\x00"s, "Unexpected end of pickle data"},
        FailureCase{"HugeBinUnicode",
                    "X\xff\xff\xff\xff"
                    "ab",
                    "Unexpected end of pickle data"},
        FailureCase{"HugeBinBytes8",
                    "\x8e\xff\xff\xff\xff\xff\xff\xff\x7f"
                    "ab",
                    "Unexpected end of pickle data"},
        FailureCase{"NegativeBinString", "T\xff\xff\xff\xff",
                    "Pickle BINSTRING has a negative length"},
        FailureCase{"NegativeLong4", "\x8b\x00\x00\x00\x80"s,
                    "Pickle LONG4 has a negative length"}),
    FailureName);

// Data that ends without STOP is no error as long as the stack is empty. In "(1" the mark is
// removed again by POP_MARK, and in "N0" the None is popped; no result exists, so the value is
// left alone.
TEST(PickleDecode, EndOfDataWithEmptyStackKeepsValue) {
    for (const std::string bytes : {"", "(1", "N0"}) {
        std::istringstream stream(bytes);
        Json::Value value("previous");
        PickleCodec().Decode(stream, value);
        EXPECT_EQ(value, Json::Value("previous")) << bytes;
    }
}

// On an ordinary stream "(I1\n" gives the codec's message about a stack that is not empty; here
// the attempt to read past the end raises the stream's failure first. "p" ends inside the argument
// of PUT, and this failure also comes ahead of the underflow that "p0\n" would give.
TEST(PickleDecode, ThrowingStreamRaisesItsFailureAtEndOfData) {
    for (const std::string bytes : {"", "(I1\n", "N", "p"}) {
        std::istringstream stream = ThrowingStream(bytes);
        Json::Value value;
        EXPECT_THROW(PickleCodec().Decode(stream, value), std::ios_base::failure) << bytes;
    }
}

// STOP takes the 5 from the top and assigns it, and only then is the rest of the stack looked at.
// A mark is left in the first input and a 7 in the second, so the call throws although the value
// has already changed. Callers cannot take an exception to mean that the old value is intact.
TEST(PickleDecode, StopResultIsAssignedBeforeTheEndCheck) {
    for (const std::string bytes : {"(I5\n.", "I7\nI5\n."}) {
        std::istringstream stream(bytes);
        Json::Value value;
        try {
            PickleCodec().Decode(stream, value);
            FAIL() << "no exception";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Pickle stack is not empty at the end");
        }
        EXPECT_EQ(value, Json::Value(Json::Int64{5}));
    }
}

TEST(PickleDecode, ReadsNothingAfterStop) {
    std::istringstream stream("N.I1\n.");
    Json::Value value("previous");
    PickleCodec().Decode(stream, value);
    EXPECT_TRUE(value.isNull());
    // The bytes after the first '.' form a second pickle and must stay in the stream for whoever
    // reads on.
    EXPECT_EQ(Rest(stream), "I1\n.");
}

// These errors come from the standard library or JsonCpp and are not turned into the codec's
// Exception, so a caller that catches only that type would miss them.
TEST(PickleDecode, LibraryErrorsPassThrough) {
    // Slot 5 was never stored in the memo.
    EXPECT_THROW(Decode("g5\n."), std::out_of_range);
    EXPECT_THROW(Decode("S\n."), std::out_of_range);
    try {
        // The pickle makes a dictionary, then an empty list from the mark, then 1, and SETITEM
        // tries to use the list as a key. Keys must become text, which a list cannot.
        Decode("}(lI1\ns.");
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("Type is not convertible to string"),
                  std::string::npos)
            << error.what();
    }
}

// The memo lasts for one call: slot 0, filled by the first pickle, is unknown to the second. The
// failed call also leaves the value from the first one, the empty list, in place.
TEST(PickleDecode, SuccessiveDecodesHaveTheirOwnMemo) {
    PickleCodec codec;
    Json::Value value;
    std::istringstream first("]p0\n.");
    codec.Decode(first, value);
    std::istringstream second("g0\n.");
    EXPECT_THROW(codec.Decode(second, value), std::out_of_range);
    EXPECT_PRED2(SameTree, value, JsonOf("[]"));
}

// Pushes depth empty lists, then appends the top one to the one below until a single list is left:
// NestedLists(3) is "]]]aa.". The depth must be at least 1, because depth - 1 is converted to an
// unsigned count.
std::string NestedLists(int depth) {
    return std::string(static_cast<std::size_t>(depth), ']') +
           std::string(static_cast<std::size_t>(depth - 1), 'a') + ".";
}

TEST(PickleDecode, NestingUpTo1024IsAccepted) {
    Json::Value value = Decode(NestedLists(1024));
    int depth = 1;
    // Follows the first element down to the empty innermost list. Counting starts at 1 because
    // that list is a level too, though the loop body does not run for it.
    for (const Json::Value* inner = &value; !inner->empty(); inner = &(*inner)[0]) ++depth;
    EXPECT_EQ(depth, 1024);
}

TEST(PickleDecode, DeeperNestingAndSelfReferenceAreRefused) {
    // 1025 is the first depth beyond the limit, and 100000 is far beyond it. The last input
    // appends a list to itself through the memo; it has no finite tree, so it gets the same
    // refusal instead of endless expansion.
    for (const std::string& bytes : {NestedLists(1025), NestedLists(100000), "]p0\ng0\na."s}) {
        try {
            Decode(bytes);
            FAIL() << "no exception";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.what(), "Pickle data is nested too deeply");
        }
    }
}

// Each step makes a list of two references to the previous one: 2^n nodes from 5n bytes.
std::string Doubling(int steps) {
    // Slot 0 of the memo carries the list from step to step, and the final '0' pops it, so the
    // stack is empty between steps.
    std::string bytes = "]p0\n0";
    // Marks, pushes slot 0 twice, joins both into a list, stores that in slot 0 and pops it.
    // Doubling(1) therefore gives [[], []], and Doubling(2) a list of two of those.
    for (int i = 0; i < steps; ++i) bytes += "(g0\ng0\nlp0\n0";
    return bytes + "g0\n.";
}

TEST(PickleDecode, SharedValuesExpandWithinBounds) {
    Json::Value value = Decode(Doubling(10));
    int depth = 0;
    // Goes down the second elements, which are the repeated references, so each level must have
    // been expanded in full and not just where it was first used.
    for (const Json::Value* inner = &value; inner->size() == 2; inner = &(*inner)[1]) ++depth;
    EXPECT_EQ(depth, 10);
    try {
        // Sixty levels are far below the nesting limit of 1024, but the tree would have 2^60
        // innermost lists. The bound on nesting alone would let this through, so the expansion
        // needs one of its own.
        Decode(Doubling(60));
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Pickle data repeats shared values too often");
    }
}

TEST(PickleCodec, EncodeIsNotImplemented) {
    std::ostringstream out;
    try {
        PickleCodec().Encode(out, Json::Value(1));
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Not implemented");
    }
    // The exception must come before any output, so that the stream is not left with half a
    // document.
    EXPECT_EQ(out.str(), "");
}

}  // namespace
