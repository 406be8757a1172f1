/*
 * Drives a stream buffer over a file descriptor through standard streams and through its own
 * calls. Pattern bytes are written to a temporary file and read back in bulk and one at a time;
 * further tests check positions after read-ahead and how write and read errors surface. A
 * descriptor comes from the static open call, which gives -1 and sets errno on failure, and is
 * handed straight to a new buffer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include "codec/StreamBytes.h"
#include "io/FileBuffer.h"
#include "support/Pattern.h"
#include "support/TempDir.h"

namespace {

// A function that returns a value cannot use gtest's ASSERT macros, so a failed open marks the
// test as failed and the caller goes on with the negative descriptor.
int OpenOrFail(const boost::filesystem::path& file, int flags) {
    const int fd = FileBuffer::Open(file.c_str(), flags);
    EXPECT_GE(fd, 0) << file;
    return fd;
}

// Sizes around the buffer's own (4096) and far above it; the writes mix single characters,
// pieces smaller than the buffer and one larger than it.
class FileBufferTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileBufferTest, WritesAndReadsBackEveryByte) {
    TempDir dir;
    const boost::filesystem::path file = dir.path() / "f";
    const std::string bytes = Pattern(GetParam());
    {
        FileBuffer buffer(OpenOrFail(file, O_WRONLY | O_CREAT | O_TRUNC));
        std::ostream out(&buffer);
        // For 12289 bytes the pieces are 3 single characters, 1000 bytes and 11286 bytes; for 1
        // byte the last two pieces are empty.
        const std::size_t first = std::min<std::size_t>(bytes.size(), 3);
        for (std::size_t i = 0; i < first; ++i) {
            out.put(bytes[i]);
        }
        const std::size_t middle = std::min<std::size_t>(bytes.size() - first, 1000);
        out.write(bytes.data() + first, static_cast<std::streamsize>(middle));
        WriteBytes(out, bytes.data() + first + middle, bytes.size() - first - middle);
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(ReadFile(file), bytes);

    FileBuffer whole(OpenOrFail(file, O_RDONLY));
    std::istream in(&whole);
    EXPECT_EQ(ReadAll(in), bytes);

    FileBuffer bytewise(OpenOrFail(file, O_RDONLY));
    std::istream slow(&bytewise);
    std::string read(std::istreambuf_iterator<char>(slow), {});
    EXPECT_EQ(read, bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileBufferTest,
                         ::testing::Values(0, 1, 4095, 4096, 4097, 12289, 1 << 20));

TEST(FileBufferPositionTest, TellsAndSeeksPastWhatItReadAhead) {
    TempDir dir;
    const boost::filesystem::path file = dir.path() / "f";
    const std::string bytes = Pattern(10000);
    WriteFile(file, bytes);
    FileBuffer buffer(OpenOrFail(file, O_RDONLY));
    std::istream in(&buffer);
    char first[10];
    ASSERT_TRUE(in.read(first, sizeof first));  // the buffer now holds more than was taken
    // The position is that of the reader: what was read ahead but not taken must be subtracted.
    EXPECT_EQ(in.tellg(), 10);
    EXPECT_EQ(ReadAll(in), bytes.substr(10));
    // ReadAll ran to the end; seekg does nothing on a stream that still has failbit set.
    in.clear();
    in.seekg(-5, std::ios_base::end);
    EXPECT_EQ(ReadAll(in), bytes.substr(bytes.size() - 5));
    in.clear();
    in.seekg(4100);
    EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[4100]));
}

TEST(FileBufferFailureTest, AFullDiskFailsTheStreamAndOpenTellsWhy) {
    FileBuffer buffer(OpenOrFail("/dev/full", O_WRONLY));
    std::ostream out(&buffer);
    // Five bytes fit in the buffer, so the error shows at the flush; the 10000 below overflow it
    // and fail during the write.
    out << "small";
    EXPECT_FALSE(out.flush());
    out.clear();
    const std::string large = Pattern(10000);
    WriteBytes(out, large);
    EXPECT_TRUE(out.bad());

    TempDir dir;
    errno = 0;
    EXPECT_EQ(FileBuffer::Open((dir.path() / "missing" / "f").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// read(2) of a directory fails with EISDIR: the error must reach the caller, through a stream
// and through the buffer's own calls, and never read as an empty file.
TEST(FileBufferFailureTest, AReadErrorIsThrownNotTakenForTheEnd) {
    TempDir dir;
    const auto expectReadError = [](const auto& read) {
        try {
            read();
            ADD_FAILURE() << "no read error";
        } catch (const std::ios_base::failure& error) {
            EXPECT_EQ(error.code(), std::error_code(EISDIR, std::system_category()));
        }
    };
    FileBuffer whole(OpenOrFail(dir.path(), O_RDONLY));
    std::istream in(&whole);
    expectReadError([&] { ReadAll(in); });

    FileBuffer single(OpenOrFail(dir.path(), O_RDONLY));
    expectReadError([&] { single.sgetc(); });

    FileBuffer large(OpenOrFail(dir.path(), O_RDONLY));
    std::string bytes(10000, '\0');
    expectReadError([&] { large.sgetn(&bytes[0], static_cast<std::streamsize>(bytes.size())); });

    FileBuffer streamed(OpenOrFail(dir.path(), O_RDONLY));
    std::istream checked(&streamed);
    // An istream catches what its buffer throws and sets badbit; with badbit in the exception mask
    // it passes the original exception on, error code included.
    checked.exceptions(std::ios_base::badbit);
    expectReadError([&] { checked.get(); });
    EXPECT_TRUE(checked.bad());
}

}  // namespace
