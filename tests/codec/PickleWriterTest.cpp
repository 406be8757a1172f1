// The pickle writer, read back by this program's decoder and by Python's own pickle module
// (tests/data/codec/pickle_load.py, which compares types strictly: a tuple is not a list, a str
// is not bytes).
#include <gtest/gtest.h>
#include <json/value.h>

#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/CodecTestSupport.h"
#include "codec/PickleDecoder.h"
#include "codec/PickleWriter.h"
#include "codec/StreamBytes.h"
#include "common/Exception.h"
#include "support/PythonPickle.h"

namespace {

using Write = std::function<void(PickleWriter&)>;

// One value in three forms: the calls that write it, the Python expression it must equal and the
// tree the decoder must give. The last is looser, since tuples become lists there, bytes become
// strings and objects their state; those differences are left to Python's check.
struct Case {
    const char* name;
    Write write;
    std::string python;   // the value pickle.loads must give, as a Python expression
    std::string decoded;  // the tree this program's decoder must give, as JSON; "" none
};

// Takes a fresh writer for each pickle, so no memo entry from one case can shorten the next.
std::string Pickle(const Write& write) {
    PickleWriter writer;
    write(writer);
    return writer.Finish();
}

// Every string once, then again, then a third time: the second writing memoizes each, the
// third fetches it; with more than 256 strings the memo indices need four bytes.
void ManyStrings(PickleWriter& out, int count) {
    // Whole rounds are written one after the other, so a string returns only after all the others.
    // With a count of 300 the memo indices run up to 299, past the 255 that a one-byte index can
    // hold.
    out.BeginList();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < count; ++i) out.Str("s" + std::to_string(i));
    }
    out.End();
}

// The round is the outer loop of the comprehension, which gives the order ManyStrings writes: s0
// to the last string, then s0 again.
std::string ManyStringsPython(int count) {
    return "[f's{i}' for r in range(3) for i in range(" + std::to_string(count) + ")]";
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"none", [](PickleWriter& w) { w.None(); }, "None", "null"},
        {"booleans", [](PickleWriter& w) { w.BeginList().Bool(true).Bool(false).End(); },
         "[True, False]", "[true, false]"},
        {"integers at every width",
         [](PickleWriter& w) {
             // The values sit on both sides of each width: 255 and 256, 65535 and 65536,
             // 2147483647 and 2147483648. The one-byte and two-byte opcodes are unsigned, so -1
             // needs a wider one. The last two test the sign byte of LONG1: 0xff00000000 takes a
             // sixth, zero byte or it would read as negative, while -0x8000000000 fits in five.
             w.BeginList();
             for (const std::int64_t v :
                  {std::int64_t{0}, std::int64_t{1}, std::int64_t{255}, std::int64_t{256},
                   std::int64_t{65535}, std::int64_t{65536}, std::int64_t{-1},
                   std::int64_t{-2147483647}, std::int64_t{2147483647}, std::int64_t{2147483648},
                   std::int64_t{-2147483649}, std::int64_t{1797793746000},
                   std::int64_t{-1099511627776}, std::numeric_limits<std::int64_t>::max(),
                   std::numeric_limits<std::int64_t>::min(), std::int64_t{0xff00000000},
                   std::int64_t{-0x8000000000}}) {
                 w.Int(v);
             }
             w.End();
         },
         "[0, 1, 255, 256, 65535, 65536, -1, -2147483647, 2147483647, 2147483648, -2147483649, "
         "1797793746000, -1099511627776, 2**63 - 1, -2**63, 0xff00000000, -0x8000000000]",
         "[0, 1, 255, 256, 65535, 65536, -1, -2147483647, 2147483647, 2147483648, -2147483649, "
         "1797793746000, -1099511627776, 9223372036854775807, -9223372036854775808, "
         "1095216660480, -549755813888]"},
        {"floats",
         [](PickleWriter& w) { w.BeginList().Float(-1.0).Float(58.59375).Float(0.1).End(); },
         "[-1.0, 58.59375, 0.1]", "[-1.0, 58.59375, 0.1]"},
        {"str and bytes",
         [](PickleWriter& w) {
             // The third string ends in the UTF-8 form of U+DCFF, with which Python stands for the
             // undecodable byte 0xff in a file name; it must load as a str, not as bytes. The
             // explicit length 3 keeps the NUL in the bytes value.
             w.BeginList()
                 .Str("")
                 .Str("Загрузки ünï 下载 🎉")
                 .Str("/d/\xed\xb3\xbf")
                 .Bytes(std::string("\xff\x00x", 3))
                 .Bytes("");
             // SHORT_BINBYTES has a one-byte length, so 300 bytes are enough to require BINBYTES.
             w.Bytes(std::string(300, 'b')).End();
         },
         "['', 'Загрузки ünï 下载 🎉', '/d/\\udcff', b'\\xff\\x00x', b'', b'b' * 300]",
         "[\"\", \"Загрузки ünï 下载 🎉\", \"/d/\xed\xb3\xbf\", \"\xff\\u0000x\", \"\", \"" +
             std::string(300, 'b') + "\"]"},
        {"empty containers",
         [](PickleWriter& w) {
             // Python must give back an empty tuple here, while the decoder's tree shows both it
             // and the empty list as [].
             w.BeginList().BeginList().End().BeginTuple().End().BeginDict().End().End();
         },
         "[[], (), {}]", "[[], [], {}]"},
        {"one item each",
         [](PickleWriter& w) {
             // Containers with a single item are where APPEND, SETITEM and TUPLE1 fit, all three
             // of which the opcode check below demands.
             w.BeginList().BeginList().Int(1).End().BeginDict().Str("k").Int(2).End();
             w.BeginTuple().Int(3).End().End();
         },
         "[[1], {'k': 2}, (3,)]", "[[1], {\"k\": 2}, [3]]"},
        {"tuples of every length",
         [](PickleWriter& w) {
             w.BeginList();
             // Pickle has opcodes of their own for tuples of two and three items; from four on, a
             // tuple needs MARK and TUPLE.
             for (int n = 2; n <= 5; ++n) {
                 w.BeginTuple();
                 for (int i = 0; i < n; ++i) w.Int(i);
                 w.End();
             }
             w.End();
         },
         "[(0, 1), (0, 1, 2), (0, 1, 2, 3), (0, 1, 2, 3, 4)]",
         "[[0, 1], [0, 1, 2], [0, 1, 2, 3], [0, 1, 2, 3, 4]]"},
        {"nested dicts keep their order",
         [](PickleWriter& w) {
             // "z" is written before "a" and "url" before "tier". The JSON tree sorts its members,
             // so the expected tree lists them the other way round.
             w.BeginDict().Str("z").BeginList().BeginDict().Str("url").Str("http://a/");
             w.Str("tier").Int(0).End().End().Str("a").BeginTuple().Str("127.0.0.1").Int(6881);
             w.End().End();
         },
         "{'z': [{'url': 'http://a/', 'tier': 0}], 'a': ('127.0.0.1', 6881)}",
         "{\"a\": [\"127.0.0.1\", 6881], \"z\": [{\"tier\": 0, \"url\": \"http://a/\"}]}"},
        {"objects share their class through the memo",
         [](PickleWriter& w) {
             // After BeginObject come the state's keys and values in turn, as in a dictionary,
             // until End.
             w.BeginObject("deluge.core.torrentmanager", "TorrentManagerState").Str("torrents");
             w.BeginList();
             for (const char* id : {"aa", "bb", "cc"}) {
                 // The same class three times in a row lets the later objects fetch it from the
                 // memo.
                 w.BeginObject("deluge.core.torrentmanager", "TorrentState");
                 w.Str("torrent_id").Str(id).Str("queue").Int(0).End();
             }
             // An object without any state is valid too, and decodes to an empty dictionary.
             w.BeginObject("other", "Empty").End();
             w.End().End();
         },
         "Obj('deluge.core.torrentmanager', 'TorrentManagerState', {'torrents': ["
         "Obj('deluge.core.torrentmanager', 'TorrentState', {'torrent_id': 'aa', 'queue': 0}),"
         "Obj('deluge.core.torrentmanager', 'TorrentState', {'torrent_id': 'bb', 'queue': 0}),"
         "Obj('deluge.core.torrentmanager', 'TorrentState', {'torrent_id': 'cc', 'queue': 0}),"
         "Obj('other', 'Empty', {})]})",
         "{\"torrents\": [{\"queue\": 0, \"torrent_id\": \"aa\"}, {\"queue\": 0, \"torrent_id\": "
         "\"bb\"}, {\"queue\": 0, \"torrent_id\": \"cc\"}, {}]}"},
        {"strings repeated through the memo", [](PickleWriter& w) { ManyStrings(w, 3); },
         "['s0', 's1', 's2'] * 3",
         "[\"s0\", \"s1\", \"s2\", \"s0\", \"s1\", \"s2\", \"s0\", \"s1\", \"s2\"]"},
        {"memo indices beyond 255", [](PickleWriter& w) { ManyStrings(w, 300); },
         ManyStringsPython(300), ""},
    };
    return cases;
}

TEST(PickleWriter, PythonLoadsEveryCaseAsWritten) {
    Json::Value cases(Json::arrayValue);
    for (const Case& c : Cases()) cases.append(PythonCase(c.name, Pickle(c.write), c.python));
    const Json::Value results = LoadInPython(cases);
    // Stops when results are missing, because the loop below looks only at those that came back
    // and would not notice a lost case.
    ASSERT_EQ(results.size(), cases.size()) << "pickle_load.py failed";
    std::set<std::string> opcodes;
    for (const Json::Value& result : results) {
        EXPECT_TRUE(result["equal"].asBool())
            << result["name"].asString() << ": " << result["loaded"].asString();
        // Gathers what Python saw in the pickles over all cases, for the comparison with the full
        // set below.
        for (const Json::Value& name : result["opcodes"]) opcodes.insert(name.asString());
    }
    // Every opcode the writer has was in some case, and Python read it as intended.
    const std::set<std::string> all = {
        "PROTO",       "STOP",          "NONE",   "NEWTRUE",  "NEWFALSE",    "BININT1",
        "BININT2",     "BININT",        "LONG1",  "BINFLOAT", "BINUNICODE",  "BINBYTES",
        "EMPTY_LIST",  "EMPTY_DICT",    "MARK",   "APPEND",   "APPENDS",     "SETITEM",
        "SETITEMS",    "TUPLE",         "TUPLE1", "TUPLE2",   "TUPLE3",      "EMPTY_TUPLE",
        "GLOBAL",      "NEWOBJ",        "BUILD",  "BINPUT",   "LONG_BINPUT", "BINGET",
        "LONG_BINGET", "SHORT_BINBYTES"};
    // The sets must be equal, so this fails both when a listed opcode is no longer reached by a
    // case and when the writer emits one that is not listed. A new opcode in the writer needs a
    // case that uses it and an entry here.
    EXPECT_EQ(opcodes, all);
}

TEST(PickleWriter, TheDecoderReadsEveryCaseAsWritten) {
    for (const Case& c : Cases()) {
        // The case with 300 strings has no expected tree written out; its items are checked by
        // calculation after the loop.
        if (c.decoded.empty()) {
            continue;
        }
        EXPECT_PRED2(SameTree, ToJson(DecodePickle(Pickle(c.write)).Root()), JsonOf(c.decoded))
            << c.name;
    }
    // Three rounds of 300 strings make 900 items, and item i must be string i % 300: item 301 is
    // "s1" from the second round. A wrong memo index would show as another string's text.
    const Document many = DecodePickle(Pickle([](PickleWriter& w) { ManyStrings(w, 300); }));
    ASSERT_EQ(many.Root().Size(), 900u);
    for (std::size_t i = 0; i < 900; ++i) {
        EXPECT_EQ(many.Root()[i].AsBytes(), "s" + std::to_string(i % 300));
    }
}

TEST(PickleWriter, MemoMakesRepeatsShortAndCostsNothingOnce) {
    const std::string once = Pickle([](PickleWriter& w) { w.Str("save path"); });
    // A string used once carries no memo opcode. The 17 bytes are two for the protocol, "X", four
    // of length, nine of text and the final stop; the count is given because the length bytes
    // contain NULs.
    EXPECT_EQ(once, std::string("\x80\x02X\x09\0\0\0save path.", 17));
    // Three uses show the memo's whole course: the first writes the text, the second writes it
    // again and stores it, the third takes two bytes instead of seven.
    const std::string thrice =
        Pickle([](PickleWriter& w) { w.BeginList().Str("ab").Str("ab").Str("ab").End(); });
    // EMPTY_LIST MARK, "ab", "ab" BINPUT 0, BINGET 0, APPENDS.
    EXPECT_EQ(thrice, std::string("\x80\x02](X\x02\0\0\0abX\x02\0\0\0abq\x00h\x00"
                                  "e.",
                                  24));
}

TEST(PickleWriter, FinishStartsAFreshPickle) {
    PickleWriter writer;
    writer.BeginList().Str("x").Str("x").Str("x").BeginObject("m", "C").End().End();
    const std::string first = writer.Finish();
    // Both "x" and the class were used before Finish. If the memo outlived it, this pickle could
    // fetch an index that it never stored, and Python would fail to load it.
    writer.BeginList().Str("x").BeginObject("m", "C").End().End();
    Json::Value cases(Json::arrayValue);
    cases.append(PythonCase("first", first, "['x', 'x', 'x', Obj('m', 'C', {})]"));
    cases.append(PythonCase("second", writer.Finish(), "['x', Obj('m', 'C', {})]"));
    const Json::Value results = LoadInPython(cases);
    ASSERT_EQ(results.size(), 2u);
    for (const Json::Value& result : results) {
        EXPECT_TRUE(result["equal"].asBool())
            << result["name"].asString() << ": " << result["loaded"].asString();
    }
}

TEST(PickleWriter, MisuseIsALogicError) {
    // Each entry breaks one rule of the call order, except the class name: GLOBAL ends its names
    // with a line break, so a name containing one would be read as two.
    const std::vector<std::pair<const char*, Write>> misuses = {
        {"End with nothing open", [](PickleWriter& w) { w.End(); }},
        {"a second top-level value", [](PickleWriter& w) { w.Int(1).Int(2); }},
        {"a key without its value", [](PickleWriter& w) { w.BeginDict().Str("k").End(); }},
        {"a state key without its value",
         [](PickleWriter& w) { w.BeginObject("m", "C").Str("k").End(); }},
        {"a class name with a line break", [](PickleWriter& w) { w.BeginObject("m\nx", "C"); }},
        {"Finish with a list open", [](PickleWriter& w) { w.BeginList().Finish(); }},
        {"Finish with nothing written", [](PickleWriter& w) { w.Finish(); }},
    };
    for (const auto& [name, misuse] : misuses) {
        PickleWriter writer;
        // A new writer for each entry keeps one misuse from affecting the next. The whole chain is
        // inside the check, so the exception may come from any of its calls.
        EXPECT_THROW(misuse(writer), std::logic_error) << name;
    }
}

TEST(PickleWriter, StrTakesOnlyUtf8) {
    // Holds texts with the answer IsStr must give. The surrogate U+DCFF counts as valid although
    // strict UTF-8 excludes surrogates, because Python writes such strings itself. The last text
    // needs its length of 10, or it would end at the NUL.
    const std::vector<std::pair<std::string, bool>> texts = {
        {"", true},
        {"plain", true},
        {"Ünïcødé файл 日本語 🎉", true},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xb3\xbf", true},       // U+DCFF: Python's escape of an undecodable byte
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xff", false},
        {"a\x80", false},
        {std::string("nul\0inside", 10), true},
    };
    for (const auto& [text, isStr] : texts) {
        // The predicate and Str must agree: a text it accepts is written and read back unchanged,
        // one it refuses makes Str throw.
        EXPECT_EQ(PickleWriter::IsStr(text), isStr) << PickleHex(text);
        PickleWriter writer;
        writer.BeginList();
        if (isStr) {
            writer.Str(text);
            EXPECT_EQ(DecodePickle(writer.End().Finish()).Root()[0].AsBytes(), text);
        } else {
            EXPECT_THROW(writer.Str(text), Exception) << PickleHex(text);
            // Nothing was written: the list still closes as an empty one.
            EXPECT_EQ(DecodePickle(writer.End().Finish()).Root().Size(), 0u);
        }
    }
}

// Deluge's own files, decoded and written back with Tree, mean the same to Python: what pickle
// loads from the original, with tuples as lists and instances as their state dictionaries.
TEST(PickleWriter, TreeWritesBackDelugesOwnStateFiles) {
    // Collects one case for each state file, so that Python judges them together after the loop.
    Json::Value cases(Json::arrayValue);
    for (const char* set : {"deluge2", "deluge2.2", "deluge2-empty", "deluge2.2-empty"}) {
        const std::string file = std::string(TM_TEST_DATA "/") + set + "/state/torrents.state";
        std::ifstream stream(file, std::ios::binary);
        const Document decoded = DecodePickle(ReadAll(stream));
        PickleWriter writer;
        // Tree writes the whole decoded value in one call, nested containers included, so Finish
        // can follow at once.
        const std::string pickle = writer.Tree(decoded.Root()).Finish();
        // This comparison uses only this program's decoder, so an error shared by decoder and
        // writer could go unseen. The Python case below closes that gap, since Python loads the
        // original file itself.
        EXPECT_PRED2(SameTree, ToJson(DecodePickle(pickle).Root()), ToJson(decoded.Root())) << set;
        cases.append(PythonCase(set, pickle, "plain(load_file('" + file + "'))"));
    }
    const Json::Value results = LoadInPython(cases);
    // A file whose result is missing would otherwise pass unnoticed.
    ASSERT_EQ(results.size(), cases.size());
    for (const Json::Value& result : results) {
        EXPECT_TRUE(result["equal"].asBool())
            << result["name"].asString() << ": " << result["loaded"].asString();
    }
}

}  // namespace
