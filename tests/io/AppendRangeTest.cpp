#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <functional>
#include <sstream>
#include <string>

#include "io/MigrationTransaction.h"
#include "io/UniqueFd.h"
#include "support/Pattern.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// A range whose bytes in memory differ from the file's where the kernel is meant to copy them,
// so that the written file shows which of the two it got.
struct RangeCase {
    const char* name;
    std::string fileBytes;  // the source file
    bool fromPipe;          // the range names a pipe instead: the kernel refuses it
    std::uint64_t offset;
    std::string memory;    // the range's bytes in memory
    std::string expected;  // what the file gets between "head" and "tail"
};

std::vector<RangeCase> RangeCases() {
    const std::string file = Pattern(300000);
    const std::string longer = Pattern(450000);
    return {
        {"a regular file: copied in the kernel", file, false, 1000, std::string(200000, 'm'),
         file.substr(1000, 200000)},
        {"a pipe: refused, written from memory", file, true, 0, longer.substr(0, 5000),
         longer.substr(0, 5000)},
        {"the file shorter than the range: the rest from memory", file, false, 0,
         std::string(300000, 'm') + longer.substr(300000), file + longer.substr(300000)},
    };
}

TEST(AppendRangeTest, TheTransactionsStreamGetsTheRangeAfterWhatWasWritten) {
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir.path() / "source", c.fileBytes);
        fs::create_directories(dir.path() / "out");
        UniqueFd source(open((dir.path() / "source").c_str(), O_RDONLY | O_CLOEXEC));
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        UniqueFd pipeRead(pipeEnds[0]), pipeWrite(pipeEnds[1]);
        const FileRange range{c.fromPipe ? pipeRead.Get() : source.Get(), c.offset, c.memory};
        {
            MigrationTransaction transaction(false);
            {
                const auto stream = transaction.OpenWrite(dir.path() / "out" / "file");
                *stream << "head";
                transaction.AppendRange(*stream, range);
                *stream << "tail";
            }
            transaction.Commit();
        }
        EXPECT_EQ(ReadFile(dir.path() / "out" / "file"), "head" + c.expected + "tail");
    }
}

// Another provider's stream (or any stream) gets the bytes in memory.
TEST(AppendRangeTest, AnyOtherStreamGetsTheBytesInMemory) {
    TempDir dir;
    WriteFile(dir.path() / "source", Pattern(100000));
    UniqueFd source(open((dir.path() / "source").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string memory(100000, 'm');
    std::ostringstream stream;
    MigrationTransaction transaction(false);
    transaction.AppendRange(stream, FileRange{source.Get(), 0, memory});
    EXPECT_EQ(stream.str(), memory);
}

TEST(AppendRangeTest, ADryRunCopiesNothing) {
    TempDir dir;
    WriteFile(dir.path() / "source", Pattern(100000));
    fs::create_directories(dir.path() / "out");
    const auto before = Snapshot(dir.path());
    UniqueFd source(open((dir.path() / "source").c_str(), O_RDONLY | O_CLOEXEC));
    MigrationTransaction transaction(false, boost::posix_time::second_clock::local_time(), true);
    {
        const auto stream = transaction.OpenWrite(dir.path() / "out" / "file");
        transaction.AppendRange(*stream, FileRange{source.Get(), 0, Pattern(100000)});
    }
    transaction.Commit();
    EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
