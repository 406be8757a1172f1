#include <gtest/gtest.h>

#include <string>

#include "transmission/RenamedPath.h"

namespace {

using namespace std::string_literals;

TEST(RenamedPathTest, OnlyPathsBelowTheDownloadDirectoryPass) {
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"top/file.bin", true},
        {"file.bin", true},
        {"top/sub dir/Ωmega…", true},
        {"..file", true},
        {"a..b/c...", true},
        {"", false},
        {"..", false},
        {".", false},
        {"../escape.bin", false},
        {"../../etc/x", false},
        {"top/../../x", false},
        {"top/..", false},
        {"top/./x", false},
        {"/etc/x", false},
        {"top//x", false},
        {"top/", false},
        {"..\\..\\x", false},
        {"top\\..\\..\\x", false},
        {"top/a\0/../../x"s, false},
        {"a\0b"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StaysInsideDownloadDir(c.path), c.inside) << c.path;
    }
}

}  // namespace
