/*
 * Reads decoded pickle and bencode documents through Field and checks the values and the wording
 * of failures. A Field starts from a document's root and a file name, and each [] step extends the
 * path that a failure later reports. Stepping to an absent key or index does not throw by itself;
 * the typed read at the end of the chain decides. The Document is kept in a local variable for as
 * long as its Fields are used.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/BencodeDecoder.h"
#include "codec/Field.h"
#include "codec/PickleDecoder.h"

namespace {

using namespace std::string_literals;

// {"a": -5, "f": 123.5, "s": "x\n", "n": None, "l": [1, {"k": "v"}], "t": True, "big": 2**70}
// pickled by hand, protocol 2.
const std::string kPickle =
    "\x80\x02}(X\x01\x00\x00\x00"
    "aJ\xfb\xff\xff\xffX\x01\x00\x00\x00"
    "fG@^\xe0\x00\x00\x00\x00\x00X\x01\x00\x00\x00"
    "sX\x02\x00\x00\x00x\nX\x01\x00\x00\x00"
    "nNX\x01\x00\x00\x00"
    "l](K\x01}X\x01\x00\x00\x00kX\x01\x00\x00\x00vseX\x01\x00\x00\x00t\x88u."s;

// The read is a callable, so that one loop can run different typed reads against the same root.
struct ReadCase {
    const char* name;
    std::function<void(const Field&)> read;
    std::string message;  // "" when the read succeeds
};

// The cases also fix what counts as a wrong type: 123.5 lies within 0 to 1000 and is still no
// integer, and a pickled True is not accepted as 1. An Optional read gives nothing for an absent
// key or None, but still throws on a value of the wrong type.
TEST(Field, FailuresNameFileKeyPathAndValue) {
    const Document document = DecodePickle(kPickle);
    const Field root(document.Root(), "torrents.state");
    const ReadCase cases[] = {
        {"negative time", [](const Field& f) { f["a"].Int(0, 100, "a time"); },
         "torrents.state: \"a\" is -5, not a time"},
        {"fraction as integer", [](const Field& f) { f["f"].Int(0, 1000, "a count"); },
         "torrents.state: \"f\" is 123.5, not a count"},
        {"string as number", [](const Field& f) { f["s"].Number("a speed"); },
         "torrents.state: \"s\" is \"x\\x0A\", not a speed"},
        {"None as string", [](const Field& f) { f["n"].Bytes(); },
         "torrents.state: \"n\" is None, not a string"},
        {"missing", [](const Field& f) { f["zz"].Bool(); }, "torrents.state: \"zz\" is missing"},
        {"nested", [](const Field& f) { f["l"][1]["k"].Int(0, 1, "a flag"); },
         "torrents.state: \"l\"[1][\"k\"] is \"v\", not a flag"},
        {"index past the end", [](const Field& f) { f["l"][5].Bytes(); },
         "torrents.state: \"l\"[5] is missing"},
        {"list as dict", [](const Field& f) { f["l"].Dict(); },
         "torrents.state: \"l\" is a list, not a dictionary"},
        {"bool as int", [](const Field& f) { f["t"].Int(0, 1, "a count"); },
         "torrents.state: \"t\" is True, not a count"},
        {"optional absent", [](const Field& f) { EXPECT_FALSE(f["zz"].OptionalInt(0, 1, "")); },
         ""},
        {"optional None", [](const Field& f) { EXPECT_FALSE(f["n"].OptionalBytes()); }, ""},
        {"optional wrong", [](const Field& f) { f["s"].OptionalBool(); },
         "torrents.state: \"s\" is \"x\\x0A\", not a flag"},
        {"root", [](const Field& f) { f.List(); },
         "torrents.state: the top-level value is a dictionary, not a list"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read(root);
            // Reached only when the read returned; a case that expected a failure fails here and
            // shows the message that never came.
            EXPECT_EQ(c.message, "");
        } catch (const FieldError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(Field, ReadsGiveValuesUntruncated) {
    const Document document = DecodePickle(kPickle);
    const Field root(document.Root(), "torrents.state");
    EXPECT_EQ(root["f"].Number("a speed"), 123.5);
    EXPECT_EQ(root["a"].Number("a speed"), -5.0);
    // Both bounds belong to the range, so -5 to -5 admits -5.
    EXPECT_EQ(root["a"].Int(-5, -5, "a time"), -5);
    EXPECT_TRUE(root["t"].Bool());
    EXPECT_EQ(root["s"].Bytes(), "x\n");
    EXPECT_EQ(root["l"][1]["k"].Bytes(), "v");
    EXPECT_EQ(root["l"].List().Size(), 2u);
}

// Bencode has no boolean type, so Bool() takes the integer 1 as true and refuses 2.
TEST(Field, BencodedFlagsAndHugeIntegers) {
    const Document document = DecodeBencode("d3:bigi123456789012345678901234e4:flagi1e2:noi2ee");
    const Field root(document.Root(), "torrents.fastresume");
    EXPECT_TRUE(root["flag"].Bool());
    try {
        // The number does not fit in 64 bits, yet the message must show all its digits.
        root["big"].Int(0, 10, "a byte count");
        FAIL() << "no failure";
    } catch (const FieldError& error) {
        EXPECT_STREQ(error.what(),
                     "torrents.fastresume: \"big\" is 123456789012345678901234, not a byte count");
    }
    EXPECT_THROW(root["no"].Bool(), FieldError);
}

}  // namespace
