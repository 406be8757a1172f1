#include <gtest/gtest.h>

#include <string>

#include "common/Exception.h"
#include "deluge/MemoryFileProvider.h"
#include "io/MappedFile.h"
#include "io/MigrationTransaction.h"
#include "support/Pattern.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

std::string FailureOf(const boost::filesystem::path& file) {
    MigrationTransaction provider(false);
    return ThrownMessage([&] { MappedFile mapped(file, provider); });
}

// Every byte, also after parts were released: a released page is read back from the file. Sizes
// below, at and across page boundaries, and parts that hold no whole page, one page, many.
TEST(MappedFileTest, GivesEveryByteAlsoAfterRelease) {
    TempDir dir;
    MigrationTransaction provider(false);
    for (const std::size_t size : {1u, 4095u, 4096u, 70000u, 3u * 4096u + 5u}) {
        const std::string bytes = Pattern(size);
        WriteFile(dir.path() / "f", bytes);
        const MappedFile mapped(dir.path() / "f", provider);
        ASSERT_EQ(mapped.Bytes(), bytes) << size;
        for (const auto& [from, length] :
             {std::pair<std::size_t, std::size_t>{1, 10}, {100, 8200}, {0, size}}) {
            if (from + length <= size) {
                mapped.Release(mapped.Bytes().substr(from, length));
            }
            EXPECT_EQ(mapped.Bytes(), bytes)
                << size << " after releasing " << from << "+" << length;
        }
    }
}

TEST(MappedFileTest, EmptyFileHasNoBytes) {
    TempDir dir;
    WriteFile(dir.path() / "empty", "");
    MigrationTransaction provider(false);
    const MappedFile mapped(dir.path() / "empty", provider);
    EXPECT_TRUE(mapped.Bytes().empty());
}

// A stream that is no file's (here an in-memory one) is read whole, opened once.
TEST(MappedFileTest, ReadsAStreamThatIsNoFile) {
    MemoryFileProvider memory;
    memory.files["/m"] = std::string("a\0b", 3);
    const MappedFile mapped("/m", memory);
    EXPECT_EQ(mapped.Bytes(), std::string("a\0b", 3));
    mapped.Release(mapped.Bytes());
    EXPECT_EQ(mapped.Bytes(), std::string("a\0b", 3));
    EXPECT_EQ(memory.opened.size(), 1u);
}

// The failures of ReadWholeFile: one that cannot be opened, and a directory, which opens but
// cannot be read (and is not mapped).
TEST(MappedFileTest, FailuresNameThePathAndTheReason) {
    TempDir dir;
    const boost::filesystem::path missing = dir.path() / "missing";
    EXPECT_EQ(FailureOf(missing),
              "Unable to open for reading: " + missing.string() + ": No such file or directory");
    EXPECT_EQ(FailureOf(dir.path()), "Unable to read: " + dir.path().string() + ": Is a directory");
}

}  // namespace
