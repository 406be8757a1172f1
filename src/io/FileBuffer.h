#pragma once

#include <cstddef>
#include <streambuf>

// A stream buffer over a file descriptor, with nothing between it and the system: no stdio
// stream (whose process-wide list every open and close locks), and no copy of large reads and
// writes, which go straight to read(2) and write(2). Small ones pass through a buffer of its own.
//
// Owns the descriptor: the destructor writes out what is still buffered and closes it, and a
// failure there goes unreported, so a writer that must know calls pubsync() first. Seeking is
// by byte offset from the start, the current position or the end (a regular file's only: on
// anything else it fails); pubseekoff(0, cur) tells the position. A failed read is thrown as
// std::ios_base::failure whose code() is the system's error (std::system_category), never taken for
// the end of the file: a stream over the buffer sets badbit and passes it on when its exceptions
// include badbit; direct calls on the buffer (sgetn, sgetc) see it as it is. Used by one thread at
// a time. Reads and writes through the same buffer are not coordinated: a buffer is opened for one
// or the other.
class FileBuffer : public std::streambuf {
public:
    // fd must be open; it is closed by the destructor.
    explicit FileBuffer(int fd);
    ~FileBuffer() override;

    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // The descriptor of path opened with the given open(2) flags and O_CLOEXEC (a created file
    // gets mode 0666 less the umask), or -1 with errno set; EINTR is retried.
    static int Open(const char* path, int flags);

    // The descriptor, for calls on the file itself (fstat, mmap); the buffer still owns it.
    int Descriptor() const { return fd; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    static constexpr std::size_t kAreaSize = 4096;

    // Bytes read into data, 0 at the end of the file; throws on an error (see the class).
    std::size_t ReadSome(char* data, std::size_t size);
    // How many of the bytes reached the file: all of them unless writing failed.
    std::streamsize WriteAll(const char* data, std::streamsize size);
    // Writes out the put area and empties it; false when writing failed.
    bool FlushPut();

    int fd;
    char area[kAreaSize];
};
