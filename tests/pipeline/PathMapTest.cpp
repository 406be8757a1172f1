/*
 * Checks how PathMap reads FROM=TO rules and applies them to a path. One table adds its rules and
 * maps a single path; the other adds a rule that must be refused and compares the whole message.
 * Together they set out the three kinds of path, POSIX, Windows drive and network share, which
 * never match one another, and the different rules for case and separators in each. Two short
 * tests cover further equals signs and the empty map.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "pipeline/PathMap.h"

namespace {

struct MapCase {
    std::string name;
    // Added in this order, which must not affect the result.
    std::vector<std::string> rules;
    std::string path;
    std::optional<std::string> mapped;  // nothing: no rule applies
    // Compared only when a path is mapped, so Windows cases that match nothing can leave it false.
    bool fromWindows = false;
};

void PrintTo(const MapCase& c, std::ostream* out) {
    *out << c.name;
}

// FROM matches by whole names: /mnt/old holds /mnt/old/tv but not /mnt/older. If several rules
// fit, the longest FROM wins: /mnt/old/tv/x fits /mnt, /mnt/old and /mnt/old/tv, and the last
// gives /c plus /x. POSIX paths keep case and treat a backslash as part of a name. Drive and share
// paths ignore case, also beyond ASCII as in Über, and take both separators, but the rest of the
// path keeps its own case: d:\Films becomes /mnt/d/Films.
const MapCase kMapCases[] = {
    {"PosixFolderItself", {"/mnt/old=/srv"}, "/mnt/old", "/srv"},
    {"PosixInside", {"/mnt/old=/srv"}, "/mnt/old/tv/show", "/srv/tv/show"},
    {"PosixTrailingSeparators", {"/mnt/old/=/srv/"}, "/mnt/old//tv/", "/srv/tv"},
    {"PosixWholeNamesOnly", {"/mnt/old=/srv"}, "/mnt/older/tv", std::nullopt},
    {"PosixCaseCounts", {"/mnt/old=/srv"}, "/mnt/Old/tv", std::nullopt},
    {"PosixBackslashIsAName", {"/mnt=/srv"}, "/mnt/old\\tv", "/srv/old\\tv"},
    {"PosixBackslashSeparatesNothing", {"/mnt/old=/srv"}, "/mnt/old\\tv", std::nullopt},
    {"PosixShorterPath", {"/mnt/old/tv=/srv"}, "/mnt/old", std::nullopt},
    {"PosixRootHoldsAll", {"/=/srv/root"}, "/a/b", "/srv/root/a/b"},
    {"PosixToRoot", {"/downloads=/"}, "/downloads/x", "/x"},
    {"PosixRelativePathNever", {"/=/srv"}, "downloads/x", std::nullopt},
    {"LongestFromWins", {"/mnt=/a", "/mnt/old/tv=/c", "/mnt/old=/b"}, "/mnt/old/tv/x", "/c/x"},
    {"LongestFromWinsInAnyOrder", {"/mnt/old/tv=/c", "/mnt=/a"}, "/mnt/new", "/a/new"},
    {"DotNamesAreNotResolved", {"/mnt/old=/srv"}, "/mnt/old/../x", "/srv/../x"},
    {"DriveBackslashes",
     {"C:\\Users\\me\\Downloads=/srv/dl"},
     "C:\\Users\\me\\Downloads\\x\\y.bin",
     "/srv/dl/x/y.bin",
     true},
    {"DriveAnyCase",
     {"c:\\users\\ME\\downloads=/srv/dl"},
     "C:\\Users\\me\\Downloads\\x",
     "/srv/dl/x",
     true},
    {"DriveForwardSlashes",
     {"C:\\Users\\me\\Downloads=/srv/dl"},
     "C:/Users/me/Downloads/x",
     "/srv/dl/x",
     true},
    {"DriveMixedSeparatorsInRule", {"C:/Users\\me=/srv/me"}, "c:\\users\\me\\x", "/srv/me/x", true},
    {"DriveNonAsciiCase", {"C:\\Über=/srv/u"}, "C:\\über\\x", "/srv/u/x", true},
    {"DriveRoot", {"D:\\=/mnt/d"}, "d:\\Films", "/mnt/d/Films", true},
    {"DriveLetterCounts", {"C:\\Users=/srv"}, "D:\\Users\\x", std::nullopt},
    {"DriveWholeNamesOnly", {"C:\\Users\\me=/srv"}, "C:\\Users\\meg\\x", std::nullopt},
    {"DriveNeverPosix", {"C:\\Users=/srv"}, "/Users/x", std::nullopt},
    {"PosixNeverDrive", {"/Users=/srv"}, "C:\\Users\\x", std::nullopt},
    {"NetworkShare", {"\\\\nas\\share=/mnt/nas"}, "\\\\NAS\\Share\\tv\\x", "/mnt/nas/tv/x", true},
    {"NetworkShareAsQtWritesIt",
     {"\\\\nas\\share=/mnt/nas"},
     "//nas/share/tv",
     "/mnt/nas/tv",
     true},
    {"NetworkOtherShare", {"\\\\nas\\share=/mnt/nas"}, "\\\\nas\\other\\x", std::nullopt},
    {"NetworkNeverDrive", {"\\\\nas\\share=/mnt/nas"}, "C:\\nas\\share", std::nullopt},
};

class PathMapMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(PathMapMapTest, Maps) {
    const MapCase& c = GetParam();
    PathMap map;
    for (const std::string& rule : c.rules) {
        map.Add(rule);
    }
    const std::optional<PathMap::Mapped> mapped = map.Map(c.path);
    // Stops unless both or neither hold a value, so c.mapped is read below only when it is set. A
    // path mapped against expectation is printed.
    ASSERT_EQ(mapped.has_value(), c.mapped.has_value()) << (mapped ? mapped->path : "");
    if (mapped) {
        EXPECT_EQ(mapped->path, *c.mapped);
        EXPECT_EQ(mapped->fromWindows, c.fromWindows);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PathMapMapTest, testing::ValuesIn(kMapCases),
                         [](const auto& info) { return info.param.name; });

struct BadRule {
    std::string name;
    // These must be accepted; they set up the cases in which a FROM is given twice.
    std::vector<std::string> before;  // rules added first
    std::string rule;
    std::string message;
};

void PrintTo(const BadRule& c, std::ostream* out) {
    *out << c.name;
}

// FROM and TO are held to different rules: FROM may be a POSIX, drive or share path, while TO must
// be absolute on this machine, so D:\x is refused there. Repeats are found after normalizing:
// /mnt/old/ equals /mnt/old, and c:/users equals C:\Users. The message quotes the rule as typed,
// except that a control byte is written out, a newline as \x0A, which keeps the message on one
// line.
const BadRule kBadRules[] = {
    {"NoEquals", {}, "/mnt/old", "Invalid --map-path \"/mnt/old\": not FROM=TO"},
    {"RelativeFrom",
     {},
     "mnt=/srv",
     "Invalid --map-path \"mnt=/srv\": FROM must be an absolute path (/..., C:\\... or "
     "\\\\server\\share)"},
    {"EmptyFrom",
     {},
     "=/srv",
     "Invalid --map-path \"=/srv\": FROM must be an absolute path (/..., C:\\... or "
     "\\\\server\\share)"},
    {"RelativeTo", {}, "/mnt=srv", "Invalid --map-path \"/mnt=srv\": TO must be an absolute path"},
    {"WindowsTo",
     {},
     "/mnt=D:\\x",
     "Invalid --map-path \"/mnt=D:\\x\": TO must be an absolute path"},
    {"EmptyTo", {}, "/mnt=", "Invalid --map-path \"/mnt=\": TO must be an absolute path"},
    {"FromTwice",
     {"/mnt/old=/a"},
     "/mnt/old/=/b",
     "Invalid --map-path \"/mnt/old/=/b\": its FROM is mapped already"},
    {"WindowsFromTwiceInAnotherCase",
     {"C:\\Users=/a"},
     "c:/users=/b",
     "Invalid --map-path \"c:/users=/b\": its FROM is mapped already"},
    {"ControlBytesEscaped", {}, "/a\nb", "Invalid --map-path \"/a\\x0Ab\": not FROM=TO"},
};

class PathMapRuleTest : public testing::TestWithParam<BadRule> {};

TEST_P(PathMapRuleTest, Refused) {
    const BadRule& c = GetParam();
    PathMap map;
    // Kept outside the try block, so that an exception here fails the test instead of passing for
    // the expected refusal.
    for (const std::string& rule : c.before) {
        map.Add(rule);
    }
    try {
        map.Add(c.rule);
        // Reached only when Add accepts the rule.
        FAIL() << "taken: " << c.rule;
    } catch (const Exception& error) {
        EXPECT_EQ(error.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PathMapRuleTest, testing::ValuesIn(kBadRules),
                         [](const auto& info) { return info.param.name; });

TEST(PathMapTest, EqualsSignsAfterTheFirstBelongToTo) {
    PathMap map;
    // The first equals sign splits the rule: FROM is /mnt/old and TO is /srv/a=b. A FROM therefore
    // cannot contain one.
    map.Add("/mnt/old=/srv/a=b");
    EXPECT_EQ(map.Map("/mnt/old/x")->path, "/srv/a=b/x");
}

TEST(PathMapTest, EmptyMapsNothing) {
    PathMap map;
    EXPECT_TRUE(map.Empty());
    EXPECT_FALSE(map.Map("/mnt/old").has_value());
    map.Add("/mnt/old=/srv");
    EXPECT_FALSE(map.Empty());
}

}  // namespace
