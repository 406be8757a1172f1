// The strict bencode decoder, and libtorrent's own bdecode (python3-libtorrent) on the same
// bytes: what one accepts, the other accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeValue.h"
#include "codec/CodecTestSupport.h"
#include "codec/DecodeError.h"
#include "common/Hex.h"

namespace {

using namespace std::string_literals;

// One row serves two tests: this program's decoder is checked against all three fields, libtorrent
// only against the verdict. For an accepted row an empty expected text means that the tree is not
// compared, which the very large inputs use; an expected empty string is written as two quotes
// instead. For a refused row the text only has to match the beginning of the message.
struct Case {
    std::string bytes;
    std::string expected;  // JSON text of the tree, or the start of the reason when refused
    bool accepted;
};

// Wraps one integer in the given number of lists, so Nested(2) is "lli1eee". Used on both sides of
// the depth limit: 99 levels decode, while with 100 the error offset 99 is that of the hundredth
// "l".
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), 'l') + "i1e" +
           std::string(static_cast<std::size_t>(depth), 'e');
}

// Builds a list of empty strings, the shortest bencoded value at two bytes each: ManyItems(2) is
// "l0:0:e". It reaches the limit on the number of values with an input of about 4 MB.
std::string ManyItems(int count) {
    std::string bytes = "l";
    for (int i = 0; i < count; ++i) bytes += "0:";
    return bytes + "e";
}

const std::vector<Case>& Cases() {
    // Built once, on the first call, because the two ManyItems rows hold about 4 MB each. Both
    // tests rely on the order of the rows staying the same: libtorrent's verdicts are matched to
    // them by index.
    static const std::vector<Case> cases = {
        // Accepted, as libtorrent accepts them.
        {"i-42e", "-42", true},
        {"i-0e", "0", true},
        {"i007e", "7", true},
        {"i-05e", "-5", true},
        {"i9223372036854775807e", "9223372036854775807", true},
        {"i-9223372036854775808e", "-9223372036854775808", true},
        {"i9223372036854775808e", "\"9223372036854775808\"", true},  // BigInt
        {"i-99999999999999999999e", "\"-99999999999999999999\"", true},
        {"4:spam", "\"spam\"", true},
        {"04:spam", "\"spam\"", true},
        {"0:", "\"\"", true},
        {"le", "[]", true},
        {"de", "{}", true},
        {"i5eXYZ", "5", true},  // bytes after the value are ignored
        {"d1:bi1e1:ai2ee", "{\"a\": 2, \"b\": 1}", true},
        {"d1:ai1e1:ai2ee", "{\"a\": 1}", true},  // the first of a repeated key
        {Nested(99), "", true},
        {ManyItems(1999998), "", true},
        // Refused, as libtorrent refuses them.
        {"", "data ends inside a value at offset 0", false},
        {"x", "byte 0x78 at offset 0 starts no bencoded value", false},
        {"\0"s, "byte 0x00 at offset 0 starts no bencoded value", false},
        {"-1:a", "byte 0x2d at offset 0 starts no bencoded value", false},
        {"ie", "byte 0x65 at offset 1 is not a digit", false},
        {"i-e", "byte 0x65 at offset 2 is not a digit", false},
        {"i5xe", "byte 0x78 at offset 2 is not a digit", false},
        {"i+5e", "byte 0x2b at offset 1 is not a digit", false},
        {"i 5e", "byte 0x20 at offset 1 is not a digit", false},
        {"i--5e", "byte 0x2d at offset 2 is not a digit", false},
        {"i12", "data ends inside a value at offset 3", false},
        {"1x:a", "byte 0x78 at offset 1 is not a digit", false},
        {"5:ab", "string of 5 bytes at offset 2 runs past the end of the data", false},
        {"99999999999999999999:a", "string length at offset 18 overflows", false},
        {"l4:spamie", "byte 0x65 at offset 8 is not a digit", false},
        {"l", "data ends inside a value at offset 1", false},
        {"d1:a", "data ends inside a value at offset 4", false},
        {"di1ei2ee", "dictionary key at offset 1 is not a string", false},
        {"dlei2ee", "dictionary key at offset 1 is not a string", false},
        {"JUNKd1:ai1ee", "byte 0x4a at offset 0 starts no bencoded value", false},
        {Nested(100), "lists and dictionaries nested deeper than 99 levels at offset 99", false},
        {ManyItems(1999999), "more than 2,000,000 values", false},
    };
    return cases;
}

// Keeps megabytes of input out of failure messages: up to 40 bytes are shown whole, longer inputs
// as their first 20 bytes and their size. Nested(99) has 99 + 3 + 99 bytes, so it shows as twenty
// "l" and "... (201)".
std::string Label(const std::string& bytes) {
    return bytes.size() > 40 ? bytes.substr(0, 20) + "... (" + std::to_string(bytes.size()) + ")"
                             : bytes;
}

TEST(BencodeDecoder, AcceptsAndRefusesAsLibtorrentDoes) {
    for (const Case& item : Cases()) {
        try {
            // A refusal leaves the block here, so the checks below run only for input that
            // decoded. Only DecodeError counts as a refusal; another exception type escapes the
            // loop and fails the test.
            const Document document = DecodeBencode(item.bytes);
            EXPECT_TRUE(item.accepted) << Label(item.bytes);
            if (!item.expected.empty()) {
                // Trees are compared, not texts, so the order in which the members stand in the
                // input does not matter here: "d1:bi1e1:ai2ee" matches a tree written with "a"
                // first.
                EXPECT_PRED2(SameTree, ToJson(document.Root()), JsonOf(item.expected))
                    << Label(item.bytes);
            }
        } catch (const DecodeError& error) {
            EXPECT_FALSE(item.accepted) << Label(item.bytes) << ": " << error.what();
            // Searching backwards from position 0 can match only at position 0, which makes this a
            // "starts with" check. The message may go on after the expected text.
            EXPECT_EQ(std::string(error.what()).rfind(item.expected, 0), 0u)
                << Label(item.bytes) << ": " << error.what();
        }
    }
}

// libtorrent.bdecode on each case: one line per case, "ok" or "refused".
std::vector<std::string> LibtorrentVerdicts() {
    // The script stands between double quotes on the shell's command line, so it uses only single
    // quotes itself. Without the module it exits before printing, which the caller sees as no
    // verdicts. A bdecode failure of another type than RuntimeError would end it early and leave
    // fewer lines than cases.
    std::string script =
        "import sys\n"
        "try:\n import libtorrent\nexcept ImportError:\n sys.exit(3)\n"
        "for line in sys.stdin:\n"
        " try:\n  libtorrent.bdecode(bytes.fromhex(line.strip())); print('ok')\n"
        " except RuntimeError:\n  print('refused')\n";
    // The process id keeps test processes that run at the same time from writing to one another's
    // input.
    const std::string input = "/tmp/tm-bencode-cases-" + std::to_string(getpid());
    {
        // The inner block closes the file, and so flushes it, before Python reads it. Hex keeps a
        // case on one line whatever bytes it holds; the empty case becomes an empty line, which
        // fromhex turns back into no bytes.
        std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(input.c_str(), "w"), fclose);
        for (const Case& item : Cases())
            fprintf(file.get(), "%s\n", BytesToHex(item.bytes).c_str());
    }
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" < " + input;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> verdicts;
    char line[64];
    // The line break that fgets keeps is cut off, so that the text compares equal to "ok" or
    // "refused". If the pipe could not be opened, the loop does not run and the result is empty.
    while (pipe && fgets(line, sizeof line, pipe.get()) != nullptr) {
        verdicts.push_back(std::string(line).substr(0, std::string(line).find('\n')));
    }
    // Closing the pipe waits for the command to end, so the input file is removed only when
    // nothing reads it any more.
    pipe.reset();
    std::remove(input.c_str());
    return verdicts;
}

TEST(BencodeDecoder, LibtorrentGivesTheSameVerdicts) {
    const std::vector<std::string> verdicts = LibtorrentVerdicts();
    // No output at all is what the script gives without the module, so the comparison is skipped
    // there and not counted as a failure.
    if (verdicts.empty()) {
        GTEST_SKIP() << "python3-libtorrent is not installed";
    }
    // The loop pairs verdict i with case i, which means something only if there is exactly one
    // line for each case.
    ASSERT_EQ(verdicts.size(), Cases().size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_EQ(verdicts[i], Cases()[i].accepted ? "ok" : "refused") << Label(Cases()[i].bytes);
    }
}

TEST(BencodeDecoder, EveryValueKnowsItsRawBytes) {
    // A non-canonical "info" (keys out of order, a leading zero) keeps its bytes.
    const std::string info = "d4:name1:x6:lengthi05ee";
    const std::string metainfo = "d8:announce3:url4:info" + info + "3:zzzli1e2:abee";
    const Document document = DecodeBencode(metainfo);
    const Value& root = document.Root();
    // Find gives null for a key that is not there, so this has to stop the test before the result
    // is dereferenced below.
    ASSERT_NE(root.Find("info"), nullptr);
    // Raw covers the whole encoded value: length prefixes, the inner keys in their original order
    // and the closing "e". For "length" the raw bytes keep the zero of "i05e" while the number
    // reads as 5.
    EXPECT_EQ(root.Find("info")->Raw(), info);
    EXPECT_EQ(root.Find("info")->Find("length")->Raw(), "i05e");
    EXPECT_EQ(root.Find("info")->Find("length")->AsInt(), 5);
    EXPECT_EQ(root.Find("announce")->Raw(), "3:url");
    EXPECT_EQ(root.Find("zzz")->Raw(), "li1e2:abe");
    EXPECT_EQ((*root.Find("zzz"))[1].Raw(), "2:ab");
    EXPECT_EQ(root.Raw(), metainfo);
    EXPECT_EQ(root.Find("missing"), nullptr);
    EXPECT_EQ(root.Find("announce")->Find("x"), nullptr);  // not a dictionary
}

TEST(BencodeDecoder, StringsKeepEveryByte) {
    // The literal is split after \xff because a following "c" would be read as another digit of
    // the escape. The s suffix keeps the NUL, which would otherwise end the text; the first string
    // is the five bytes a, NUL, b, 0xff, c.
    const Document document = DecodeBencode(
        "l5:a\0b\xff"
        "c0:e"s);
    EXPECT_EQ(document.Root()[0].AsBytes(),
              "a\0b\xff"
              "c"s);
    EXPECT_EQ(document.Root()[1].AsBytes(), "");
}

TEST(BencodeDecoder, LargeDictionariesAreSearchedByKey) {
    std::string bytes = "d";
    // Adding 100000 gives each key six digits, so byte order and numeric order agree. The first
    // entry is "6:109999i9999e" and the last "6:100000i0e", the exact reverse of sorted order.
    for (int i = 9999; i >= 0; --i) {  // out of order on purpose
        const std::string key = std::to_string(100000 + i);
        bytes += std::to_string(key.size()) + ":" + key + "i" + std::to_string(i) + "e";
    }
    const Document document = DecodeBencode(bytes + "e");
    ASSERT_EQ(document.Root().Size(), 10000u);
    // Steps of 997 make eleven lookups, from 0 to 9970, spread over the whole key range, the
    // smallest key included.
    for (int i = 0; i < 10000; i += 997) {
        const Value* found = document.Root().Find(std::to_string(100000 + i));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->AsInt(), i);
    }
}

TEST(BencodeDecoder, TopLevelMembersGiveEachValuesBytesInKeyOrder) {
    const std::string metainfo =
        "d8:announce3:url13:announce-listll1:aee4:infod6:lengthi1e4:name1:xe"
        "10:created by2:mee";
    // "created by" stands after "info" in the input but comes before it here, since members are
    // sorted by key. Each raw text is the value alone, without its key.
    const std::vector<RawMember> members = TopLevelMembers(metainfo);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "announce");
    EXPECT_EQ(members[0].raw, "3:url");
    EXPECT_EQ(members[1].key, "announce-list");
    EXPECT_EQ(members[1].raw, "ll1:aee");
    EXPECT_EQ(members[2].key, "created by");
    EXPECT_EQ(members[3].key, "info");
    EXPECT_EQ(members[3].raw, "d6:lengthi1e4:name1:xe");
    // Neither a top-level list nor a dictionary that ends after a key gives a partial result: both
    // throw.
    EXPECT_THROW(TopLevelMembers("li1ee"), DecodeError);
    EXPECT_THROW(TopLevelMembers("d4:info"), DecodeError);
}

// Each case is told apart from its canonical form without writing it again, too.
TEST(BencodeDecoder, CanonicalFormSortsKeysAndDropsLeadingZeros) {
    // The left side differs from the right in key order, a repeated key, leading zeros or a
    // negative zero. Of a repeated key the first value stays, so "d1:ai1e1:ai2ee" becomes
    // "d1:ai1ee".
    const struct {
        std::string bytes;
        std::string canonical;
    } cases[] = {
        {"d1:bi1e1:ai2ee", "d1:ai2e1:bi1ee"},
        {"d1:ai1e1:ai2ee", "d1:ai1ee"},
        {"li007ei-0e04:spame", "li7ei0e4:spame"},
        {"i0099999999999999999999e", "i99999999999999999999e"},
        {"i-00e", "i0e"},
        {"d4:infod4:name1:x6:lengthi1eee", "d4:infod6:lengthi1e4:name1:xee"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanonicalBencode(DecodeBencode(c.bytes).Root()), c.canonical) << c.bytes;
        // Canonical bytes must come back unchanged; otherwise encoding twice could give two
        // different results for one value.
        EXPECT_EQ(CanonicalBencode(DecodeBencode(c.canonical).Root()), c.canonical);
        EXPECT_FALSE(IsCanonicalBencode(DecodeBencode(c.bytes).Root())) << c.bytes;
        EXPECT_TRUE(IsCanonicalBencode(DecodeBencode(c.canonical).Root())) << c.canonical;
    }
}

}  // namespace
