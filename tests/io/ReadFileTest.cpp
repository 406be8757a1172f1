#include <gtest/gtest.h>

#include <string>

#include "common/Exception.h"
#include "io/MigrationTransaction.h"
#include "io/ReadFile.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

std::string FailureOf(const boost::filesystem::path& file) {
    MigrationTransaction provider(false);
    return ThrownMessage([&] { ReadWholeFile(file, provider); });
}

TEST(ReadWholeFileTest, ReadsEveryByte) {
    TempDir dir;
    MigrationTransaction provider(false);
    for (const std::string& bytes :
         {std::string(), std::string("a\0b", 3), std::string(70000, 'x')}) {
        WriteFile(dir.path() / "f", bytes);
        EXPECT_EQ(ReadWholeFile(dir.path() / "f", provider), bytes);
    }
}

// One line naming the path and the system's reason, for a file that cannot be opened and for one
// that opens but cannot be read (a directory opens for reading; reading it fails).
TEST(ReadWholeFileTest, FailuresNameThePathAndTheReason) {
    TempDir dir;
    const boost::filesystem::path missing = dir.path() / "missing";
    EXPECT_EQ(FailureOf(missing),
              "Unable to open for reading: " + missing.string() + ": No such file or directory");
    EXPECT_EQ(FailureOf(dir.path()), "Unable to read: " + dir.path().string() + ": Is a directory");
}

}  // namespace
