/*
 * Feeds pickle byte strings to DecodePickle and checks the tree, value kinds, sharing or exact
 * error text that comes out. Most accepted inputs go through Decode, which turns the decoded
 * document into a Json::Value for comparison with parsed JSON text; sharing, kinds and key lookup
 * are checked on the Document itself. Refused inputs must throw DecodeError with the whole
 * message, offset included. The later tests build their bytes in code to reach the limits on
 * nesting and on repeated shared values. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/CodecTestSupport.h"
#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"

namespace {

using namespace std::string_literals;

// One accepted input for the tables below. Bytes holding a NUL need the s suffix on their literal:
// a plain literal is converted up to its first NUL, so the Long1Empty case would lose its zero
// length byte and its STOP.
struct DecodeCase {
    std::string name;
    std::string bytes;
    std::string expected;  // JSON text of the tree
};

// Gives each parameterised test a readable name in place of its index. gtest wants these names
// unique within one instantiation and made of letters and digits, so a new case must not reuse a
// name or put spaces or dashes in it.
std::string CaseName(const testing::TestParamInfo<DecodeCase>& info) {
    return info.param.name;
}

// The Document is a temporary that lives until the end of the full expression, long enough for
// ToJson to read its root. What is returned is a Json::Value of its own, so callers need not keep
// the Document.
Json::Value Decode(const std::string& bytes) {
    return ToJson(DecodePickle(bytes).Root());
}

// The tables pin the lossy rules too: integers outside the signed 64-bit range clamp to its ends,
// a dict key 7 becomes "7" and a None key "", a class reference becomes the text module.name, and
// a call or new object becomes an empty dict that BUILD fills. Plain TESTs below reuse the suite
// name without deriving from this class; gtest registers the parameterised ones as
// Protocol0/PickleDecode and Binary/PickleDecode, so the two sets do not clash.
class PickleDecode : public testing::TestWithParam<DecodeCase> {};

// To read a case, follow the stack. PopAndPopMark pushes a mark, 1, 2, a second mark, 3 and 4;
// opcode 1 (POP_MARK) then drops 3, 4 and the second mark, opcode 0 (POP) drops 2, and t makes a
// tuple of what is left above the first mark: [1].
TEST_P(PickleDecode, GivesTree) {
    // The expected text is parsed first, so its spacing and line breaks do not count. EXPECT_PRED2
    // prints both trees when they differ, which a bare EXPECT_TRUE would not.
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
        DecodeCase{"InstDropsItsArguments", "(S'k'\nI1\nimodule\nClass\n.", "{}"},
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
        DecodeCase{"DictDuplicateKeyLaterWins", "(S'k'\nI1\nS'k'\nI2\nd.", R"({"k": 2})"},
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
    // PUT stores the list while it is still empty, and both APPENDs come after it. GET then pushes
    // the same list, so both tuple items show 1 and 2; a memo that copied at PUT would give [[1,
    // 2], []].
    EXPECT_PRED2(SameTree, Decode("(]p0\nI1\naI2\nag0\nt."), JsonOf("[[1, 2], [1, 2]]"));
    // A second PUT under the same number replaces the entry. The 1 is memoised and popped, 2 takes
    // over entry 0, and the tuple holds the 2 still on the stack and the 2 from GET.
    EXPECT_PRED2(SameTree, Decode("(I1\np0\n0I2\np0\ng0\nt."), JsonOf("[2, 2]"));
}

TEST(PickleDecode, IntegersAndBoolsKeepTheirKind) {
    // Each literal becomes a std::string here by its length up to a NUL, so an input with a zero
    // byte would be cut short in this list.
    for (const std::string bytes : {"I5\n.", "L5L\n.", "K\x05.", "\x8a\x01\x05."}) {
        EXPECT_EQ(DecodePickle(bytes).Root().GetKind(), Value::Kind::Int) << bytes;
    }
    EXPECT_EQ(DecodePickle("I01\n.").Root().GetKind(), Value::Kind::Bool);
    EXPECT_EQ(DecodePickle("\x88.").Root().GetKind(), Value::Kind::Bool);
}

TEST(PickleDecode, SharedObjectsAreOneValue) {
    // Kept in a local because root below refers into it; calling Root() on a temporary Document
    // would leave that reference dangling.
    const Document document = DecodePickle("(]p0\nI1\nag0\nt.");
    const Value& root = document.Root();
    ASSERT_EQ(root.Size(), 2u);
    // Equal values would not be enough, since a copy has those too. Equal begin iterators mean
    // that both tuple items lead to one element store.
    EXPECT_EQ(root[0].begin(), root[1].begin());  // the same elements, not a copy
}

// The keys go in from k1099 down to k1000 and are looked up in rising order, so the lookup cannot
// depend on the order in which the pickle listed them.
TEST(PickleDecode, DictsAreSearchedByKey) {
    std::string bytes = "}(";
    // SHORT_BINSTRING takes a one-byte length, here 5. Adding 1000 keeps each number at four
    // digits, so k plus the number fits that length for the whole loop. BININT1 takes the value as
    // one raw byte, which holds 0 to 99; for i = 0 the appended char is a NUL and still counts.
    for (int i = 99; i >= 0; --i) bytes += "U\x05k" + std::to_string(1000 + i) + "K" + char(i);
    const Document document = DecodePickle(bytes + "u.");
    ASSERT_EQ(document.Root().Size(), 100u);
    for (int i = 0; i < 100; ++i) {
        const Value* found = document.Root().Find("k" + std::to_string(1000 + i));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->AsInt(), i);
    }
    // A missing key gives a null pointer, not an error. As text, k9 sorts after k1099, so this
    // also asks for a key past the end of the range.
    EXPECT_EQ(document.Root().Find("k9"), nullptr);
}

// A NUL must survive on both routes: as an escape inside a quoted STRING, and as raw bytes counted
// by the length of SHORT_BINBYTES. The s suffix on the expected texts keeps their length; without
// it "\0\1\0" would compare as an empty string.
TEST(PickleDecode, StringsKeepNulBytes) {
    EXPECT_EQ(Decode("S'a\\x00b'\n."s).asString(), "a\0b"s);
    EXPECT_EQ(Decode("C\x03\x00\x01\x00."s).asString(), "\0\1\0"s);
}

// One refused input with the complete text of its error. A change of wording in the decoder
// therefore has to be made here as well.
struct FailureCase {
    std::string name;
    std::string bytes;
    std::string message;
};

// Underflow in these cases also covers reaching below a mark. In (Na the stack holds only None
// above the mark, so APPEND has no list to add to; in N(. STOP finds nothing above the mark
// although None lies beneath it.
class PickleFailure : public testing::TestWithParam<FailureCase> {};

// For a failing opcode, the offset is that of the opcode byte and not of its argument: in
// AppendOntoInt two INT lines take three bytes each, so APPEND is reported at 6. When the data
// runs out between opcodes or inside a line, the offset is the input's length, as with the four
// bytes of EndsWithoutStop.
TEST_P(PickleFailure, SaysWhatAndWhere) {
    try {
        DecodePickle(GetParam().bytes);
        // Reached only if the input was accepted. An exception of a type other than DecodeError is
        // not caught below and fails the test through gtest.
        FAIL() << "no exception";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

// An input that is unsupported, underflows or is cut off at its very first opcode is reported as
// not being a pickle, with that byte. That is why many cases start with the two-byte PROTO header:
// POP on an empty stack is named at offset 2 after the header, while a lone 0 gives "it starts
// with byte 0x30". A bad escape is different: UNICODE at offset 0 is still reported by name.
INSTANTIATE_TEST_SUITE_P(
    Messages, PickleFailure,
    testing::Values(
        FailureCase{"Persid", "P1\n.", "not a pickle: it starts with byte 0x50"},
        FailureCase{"BinPersid", "NQ.", "unsupported pickle opcode 0x51 at offset 1"},
        FailureCase{"Ext1", "\x82\x01.", "not a pickle: it starts with byte 0x82"},
        FailureCase{"Ext2", "\x83\x01\x00."s, "not a pickle: it starts with byte 0x83"},
        FailureCase{"Ext4", "\x84\x01\x00\x00\x00."s, "not a pickle: it starts with byte 0x84"},
        FailureCase{"NextBuffer", "\x97.", "not a pickle: it starts with byte 0x97"},
        FailureCase{"ReadonlyBuffer", "N\x98.", "unsupported pickle opcode 0x98 at offset 1"},
        FailureCase{"UnknownByte", "z", "not a pickle: it starts with byte 0x7a"},
        FailureCase{"Protocol6", "\x80\x06N.", "pickle protocol 6 is not supported"},
        FailureCase{"PopEmpty",
                    "\x80\x02"
                    "0",
                    "pickle stack underflow in POP at offset 2"},
        FailureCase{"DupEmpty",
                    "\x80\x02"
                    "2",
                    "pickle stack underflow in DUP at offset 2"},
        FailureCase{"StopEmpty",
                    "\x80\x02"
                    ".",
                    "pickle stack underflow in STOP at offset 2"},
        FailureCase{"StopOnMark", "N(.", "pickle stack underflow in STOP at offset 2"},
        FailureCase{"AppendAlone", "Na", "pickle stack underflow in APPEND at offset 1"},
        FailureCase{"AppendOntoMark", "(Na", "pickle stack underflow in APPEND at offset 2"},
        FailureCase{"BuildAlone", "}b", "pickle stack underflow in BUILD at offset 1"},
        FailureCase{"SetItemShort", "NNs", "pickle stack underflow in SETITEM at offset 2"},
        FailureCase{"PutEmpty",
                    "\x80\x02"
                    "p0\n",
                    "pickle stack underflow in PUT at offset 2"},
        FailureCase{"DictNoMark", "NNd", "pickle stack underflow in DICT at offset 2"},
        FailureCase{"DictOdd", "(NNNd", "pickle stack underflow in DICT at offset 4"},
        FailureCase{"InstOdd", "(Nim\nC\n", "pickle data ends at offset 7 before its STOP"},
        FailureCase{"ListNoMark", "Nl", "pickle stack underflow in LIST at offset 1"},
        FailureCase{"TupleNoMark",
                    "\x80\x02"
                    "t",
                    "pickle stack underflow in TUPLE at offset 2"},
        FailureCase{"Tuple2Short", "N\x86", "pickle stack underflow in TUPLE2 at offset 1"},
        FailureCase{"SetItemsOdd", "}(Nu", "pickle stack underflow in SETITEMS at offset 3"},
        FailureCase{"AppendsNoTarget", "(e", "pickle stack underflow in APPENDS at offset 1"},
        FailureCase{"NewObjShort", "N\x81", "pickle stack underflow in NEWOBJ at offset 1"},
        FailureCase{"ReduceShort", "NR", "pickle stack underflow in REDUCE at offset 1"},
        FailureCase{"StackGlobalShort", "\x8c\x01m\x93",
                    "pickle stack underflow in STACK_GLOBAL at offset 3"},
        FailureCase{"ObjNoClass", "(o", "pickle stack underflow in OBJ at offset 1"},
        FailureCase{"AppendOntoInt", "I1\nI2\na.",
                    "pickle APPEND at offset 6 onto a value that is not a list"},
        FailureCase{"AppendsOntoDict", "}(I1\ne.",
                    "pickle APPENDS at offset 5 onto a value that is not a list"},
        FailureCase{"SetItemOntoList", "]I1\nI2\ns.",
                    "pickle SETITEM at offset 7 onto a value that is not a dict"},
        FailureCase{"EndsWithoutStop", "(I1\n", "pickle data ends at offset 4 before its STOP"},
        FailureCase{"EndsInLine", "I1", "pickle data ends at offset 2 before its STOP"},
        FailureCase{"MissingLowSurrogate", "V\\ud83dx\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"LowSurrogateWrong", "V\\ud83d\\u0041\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"LowSurrogateCut", "V\\ud83d\\u00\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"HighSurrogateAtEnd", "V\\ud83d\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"EscapeCut", "V\\u12\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"LongEscapeCut", "V\\U0001f6\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"AboveLastCodePoint", "V\\U00110000\n.",
                    "pickle UNICODE at offset 0: Invalid unicode code point"},
        FailureCase{"BinIntCut",
                    "\x80\x02"
                    "J\x01\x00"s,
                    "pickle data ends inside the argument of BININT at offset 2"},
        FailureCase{"HugeBinUnicode",
                    "\x80\x02X\xff\xff\xff\xff"
                    "ab",
                    "pickle data ends inside the argument of BINUNICODE at offset 2"},
        FailureCase{"HugeBinBytes8",
                    "\x80\x02"
                    "\x8e\xff\xff\xff\xff\xff\xff\xff\x7f"
                    "ab",
                    "pickle data ends inside the argument of BINBYTES8 at offset 2"},
        FailureCase{"NegativeBinString",
                    "\x80\x02"
                    "T\xff\xff\xff\xff",
                    "pickle BINSTRING at offset 2 has a negative length"},
        FailureCase{"NegativeLong4",
                    "\x80\x02"
                    "\x8b\x00\x00\x00\x80"s,
                    "pickle LONG4 at offset 2 has a negative length"},
        FailureCase{"StringUnquoted",
                    "\x80\x02"
                    "S'\n.",
                    "pickle STRING at offset 2 is not quoted"},
        FailureCase{"UnderflowAtTheStart", "0", "not a pickle: it starts with byte 0x30"},
        FailureCase{"CutAtTheStart", "JUNK", "not a pickle: it starts with byte 0x4a"},
        FailureCase{"Empty", "", "empty, not a pickle"},
        FailureCase{"NotAPickleAtAll", "xyz", "not a pickle: it starts with byte 0x78"},
        FailureCase{"EndsWithoutStopEmptyStack", "N0",
                    "pickle data ends at offset 2 before its STOP"},
        FailureCase{"GetMissing",
                    "\x80\x02"
                    "g5\n.",
                    "pickle memo has no entry 5 at offset 2"},
        FailureCase{"ListKey", "}(lI1\ns.",
                    "pickle dict key at offset 6 is not a string, an integer, a bool or None"},
        FailureCase{"UnknownOpcodeAtOffset",
                    "\x80\x02}q\x00(X\x01\x00\x00\x00"
                    "aK\x01NNN,"s,
                    "unsupported pickle opcode 0x2c at offset 17"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The bytes after STOP are themselves a valid pickle of 1, so a decoder that read on would give 1
// and not null.
TEST(PickleDecode, IgnoresWhatFollowsStop) {
    EXPECT_PRED2(SameTree, Decode("N.I1\n."), JsonOf("null"));
}

// Opens depth empty lists, then appends each to the one beneath it: depth 3 gives ]]]aa. and so
// [[[]]]. There is one APPEND fewer than there are lists, because the outermost has no parent. The
// depth must be at least 1; with 0 the second count would wrap round to a huge size.
std::string NestedLists(int depth) {
    return std::string(static_cast<std::size_t>(depth), ']') +
           std::string(static_cast<std::size_t>(depth - 1), 'a') + ".";
}

TEST(PickleDecode, NestingUpTo1024IsAccepted) {
    const Document document = DecodePickle(NestedLists(1024));
    // The outermost list is level 1. The loop adds one for each step into a first element and
    // stops at the empty innermost list, so 1023 steps give 1024.
    int depth = 1;
    for (const Value* inner = &document.Root(); inner->Size() > 0; inner = &(*inner)[0]) ++depth;
    EXPECT_EQ(depth, 1024);
}

// One level past the accepted 1024 must already fail, and a far greater depth must end in the same
// message. A list that holds itself has no finite depth, and it gets a message of its own.
TEST(PickleDecode, DeeperNestingAndSelfReferenceAreRefused) {
    const std::string tooDeep = "pickle data is nested deeper than 1024 levels";
    const std::string cycle = "pickle data holds a container inside itself";
    // The third input stores a list, fetches it with GET and appends it to itself. Its s suffix
    // makes the pair's first member a std::string like the others; the braced list needs all its
    // elements to be of one type.
    for (const auto& [bytes, message] :
         {std::pair{NestedLists(1025), tooDeep}, std::pair{NestedLists(100000), tooDeep},
          std::pair{"]p0\ng0\na."s, cycle}}) {
        try {
            DecodePickle(bytes);
            // FAIL returns from the whole test, so inputs listed after a wrongly accepted one are
            // not tried in that run.
            FAIL() << "no exception";
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Each step makes a list of two references to the previous one: 2^n values from 5n bytes.
std::string Doubling(int steps) {
    // Memo entry 0 starts as an empty list, and POP leaves the stack clear.
    std::string bytes = "]p0\n0";
    // Both GETs must come before the PUT: they fetch the previous list twice, LIST wraps the two,
    // and only then does PUT make the result the new entry 0. After two steps the entry is [[[],
    // []], [[], []]].
    for (int i = 0; i < steps; ++i) bytes += "(g0\ng0\nlp0\n0";
    // The steps leave nothing on the stack, so the final list has to be fetched from the memo
    // before STOP.
    return bytes + "g0\n.";
}

// The limit concerns the size after expansion, not the number of input bytes. Ten steps reach the
// starting list by 2^10 = 1024 paths and are accepted; sixty steps would give 2^60 paths and must
// be refused.
TEST(PickleDecode, SharedValuesExpandWithinBounds) {
    const Document document = DecodePickle(Doubling(10));
    int depth = 0;
    // Follows the second reference at each level. The starting list is empty, so its size ends the
    // loop after exactly one step for each doubling.
    for (const Value* inner = &document.Root(); inner->Size() == 2; inner = &(*inner)[1]) ++depth;
    EXPECT_EQ(depth, 10);
    try {
        DecodePickle(Doubling(60));
        FAIL() << "no exception";
    } catch (const DecodeError& error) {
        EXPECT_STREQ(error.what(), "pickle data repeats shared values too often");
    }
}

}  // namespace
