/*
 * Checks which boxes a Selection picks. Patterns go in through Only() and Exclude(), Selects() is
 * then asked about one box at a time, and CheckPrefixesUnique() comes last, because an ambiguous
 * hash prefix shows only in the boxes already asked about. The table cases share one constant list
 * of three boxes and name the picked ones by letter. Malformed patterns must be refused by Only()
 * itself, with the whole message compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Exception.h"
#include "pipeline/Selection.h"

namespace {

Box Torrent(const std::string& hash, std::vector<std::string> labels, const std::string& savePath) {
    Box box;
    box.infoHash = hash;
    box.labels = std::move(labels);
    box.savePath = savePath;
    return box;
}

// A and B share their first 16 digits and differ from the 17th on, so a prefix of 8 to 16 of those
// digits matches both; C shares no start with either. They stand before the tables built from them
// because objects at namespace scope are initialized in order of definition.
const std::string kHashA = "0123456789abcdef0123456789abcdef01234567";
const std::string kHashB = "0123456789abcdefffffffffffffffffffffffff";
const std::string kHashC = "fedcba9876543210fedcba9876543210fedcba98";

// Three torrents: A (labels tv, hd; in /srv/tv/show), B (movies; /srv/movies), C (none;
// C:\Downloads).
const std::vector<Box> kTorrents = {
    Torrent(kHashA, {"tv", "hd"}, "/srv/tv/show"),
    Torrent(kHashB, {"movies"}, "/srv/movies"),
    Torrent(kHashC, {}, "C:\\Downloads"),
};

struct Case {
    std::string name;
    std::vector<std::string> only;
    std::vector<std::string> exclude;
    std::string selected;  // A, B, C: those moved
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Paths match by whole folder names: /srv/mov starts the text /srv/movies but selects nothing,
// while a trailing slash makes no difference. The Windows path matches despite other slashes and
// letter case, whereas labels are case-sensitive. ExcludeAll needs two patterns because "/" does
// not cover C:\.
const Case kCases[] = {
    {"NothingGivenTakesAll", {}, {}, "ABC"},
    {"WholeHash", {kHashC}, {}, "C"},
    {"WholeHashUpperCase", {"FEDCBA9876543210FEDCBA9876543210FEDCBA98"}, {}, "C"},
    {"UniquePrefix", {"fedcba98"}, {}, "C"},
    {"PrefixOfNone", {"aaaaaaaa"}, {}, ""},
    {"Label", {"label:tv"}, {}, "A"},
    {"SecondLabelCounts", {"label:hd"}, {}, "A"},
    {"LabelCaseCounts", {"label:TV"}, {}, ""},
    {"NoLabel", {"label:"}, {}, "C"},
    {"PathFolder", {"path:/srv/tv"}, {}, "A"},
    {"PathWholeNames", {"path:/srv/mov"}, {}, ""},
    {"PathItself", {"path:/srv/movies/"}, {}, "B"},
    {"PathWindows", {"path:c:/downloads"}, {}, "C"},
    {"OnlyRepeatedIsEither", {"label:tv", "label:movies"}, {}, "AB"},
    {"Exclude", {}, {"label:tv"}, "BC"},
    {"ExcludeRepeated", {}, {"label:tv", kHashC}, "B"},
    {"ExcludeWinsOverOnly", {"path:/srv"}, {"label:movies"}, "A"},
    {"ExcludeAll", {}, {"path:/", "path:C:\\"}, ""},
};

class SelectionTest : public testing::TestWithParam<Case> {};

TEST_P(SelectionTest, Selects) {
    const Case& c = GetParam();
    Selection selection;
    for (const std::string& pattern : c.only) {
        selection.Only(pattern);
    }
    for (const std::string& pattern : c.exclude) {
        selection.Exclude(pattern);
    }
    std::string selected;
    for (std::size_t i = 0; i < kTorrents.size(); ++i) {
        if (selection.Selects(kTorrents[i])) {
            // Index 0 gives 'A', 1 gives 'B', 2 gives 'C', so the letters come out in list order
            // and the expected strings must be written in that order.
            selected += static_cast<char>('A' + i);
        }
    }
    EXPECT_EQ(selected, c.selected);
    // Must not throw: no hash prefix in the table matches two of the boxes.
    selection.CheckPrefixesUnique();
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

struct BadPattern {
    std::string name;
    std::string pattern;
    std::string message;
};

void PrintTo(const BadPattern& c, std::ostream* out) {
    *out << c.name;
}

// Shared end of most refusals. It has to be defined above kBadPatterns, which concatenates it
// during its own initialization.
const std::string kNotAPattern =
    "not an info-hash (8 to 40 hexadecimal digits), label:NAME or path:FOLDER";

// The lengths sit just outside the accepted range: 7 digits against a minimum of 8, and 41 against
// a maximum of 40.
const BadPattern kBadPatterns[] = {
    {"ShortPrefix", "0123456", "Invalid --only \"0123456\": " + kNotAPattern},
    {"LongHash", kHashA + "0", "Invalid --only \"" + kHashA + "0\": " + kNotAPattern},
    {"NotHex", "0123456g", "Invalid --only \"0123456g\": " + kNotAPattern},
    {"Empty", "", "Invalid --only \"\": " + kNotAPattern},
    {"UnknownKind", "name:x", "Invalid --only \"name:x\": " + kNotAPattern},
    {"RelativePath", "path:srv",
     "Invalid --only \"path:srv\": the folder must be an absolute path"},
};

class SelectionPatternTest : public testing::TestWithParam<BadPattern> {};

TEST_P(SelectionPatternTest, Refused) {
    Selection selection;
    try {
        selection.Only(GetParam().pattern);
        // Reached only if the pattern was accepted; FAIL() also returns from the test.
        FAIL() << "taken: " << GetParam().pattern;
    } catch (const Exception& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionPatternTest, testing::ValuesIn(kBadPatterns),
                         [](const auto& info) { return info.param.name; });

// Both options are tried because the message names the one the prefix was given to. It quotes the
// prefix in the upper case it was typed in, but lists the hashes as the boxes hold them.
TEST(SelectionPrefixTest, PrefixOfTwoTorrentsRefusedAfterTheRun) {
    for (const bool asExclude : {false, true}) {
        Selection selection;
        if (asExclude) {
            selection.Exclude("0123456789ABCDEF");
        } else {
            selection.Only("0123456789ABCDEF");
        }
        for (const Box& box : kTorrents) {
            // The answer is of no interest here; the call lets the selection see which torrents
            // the prefix matches.
            selection.Selects(box);
        }
        try {
            selection.CheckPrefixesUnique();
            FAIL() << "ambiguous prefix taken";
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), std::string("--") + (asExclude ? "exclude" : "only") +
                                        " \"0123456789ABCDEF\" matches more than one torrent: " +
                                        kHashA + ", " + kHashB);
        }
    }
}

// What counts is distinct torrents, not matches. The prefix would also fit B, but this selection
// is never asked about B.
TEST(SelectionPrefixTest, SameTorrentTwiceIsStillUnique) {
    Selection selection;
    selection.Only("01234567");
    EXPECT_TRUE(selection.Selects(kTorrents[0]));
    EXPECT_TRUE(selection.Selects(kTorrents[0]));
    selection.CheckPrefixesUnique();
}

}  // namespace
