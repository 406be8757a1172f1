/*
 * Keeps one 4096-byte area that serves as the get or the put buffer of a descriptor. Reads fill it
 * in underflow and drain it in xsgetn, which reads straight into the caller's memory while at
 * least 4096 bytes are still wanted. Writes gather in it until overflow, a write that does not
 * fit, sync, a seek or the destructor calls FlushPut, so bytes reach the descriptor in the order
 * given.
 */
#include "io/FileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

FileBuffer::FileBuffer(int fd) : fd(fd) {
    // The put area stays unset, so the first write finds no room and goes through FlushPut, which
    // sets it up.
    setg(area, area, area);
}

FileBuffer::~FileBuffer() {
    FlushPut();
    close(fd);
}

int FileBuffer::Open(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::size_t FileBuffer::ReadSome(char* data, std::size_t size) {
    ssize_t got;
    do {
        got = read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const std::error_code error(errno, std::system_category());
        throw std::ios_base::failure("Read error", error);
    }
    return static_cast<std::size_t>(got);
}

std::streamsize FileBuffer::WriteAll(const char* data, std::streamsize size) {
    std::streamsize done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, static_cast<std::size_t>(size - done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // write(2) may take only part of the bytes, hence the loop; stopping at 0 keeps it from
        // spinning without progress.
        if (put <= 0) {
            break;
        }
        done += put;
    }
    return done;
}

bool FileBuffer::FlushPut() {
    // Counted before setp moves pptr back to the start. With nothing pending, 0 of 0 bytes is a
    // success.
    const std::streamsize pending = pptr() - pbase();
    setp(area, area + kAreaSize);
    return WriteAll(area, pending) == pending;
}

FileBuffer::int_type FileBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    setg(area, area, area);
    const std::size_t got = ReadSome(area, kAreaSize);
    if (got == 0) {
        return traits_type::eof();
    }
    setg(area, area, area + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FileBuffer::xsgetn(char* data, std::streamsize size) {
    std::streamsize done = std::min<std::streamsize>(size, egptr() - gptr());
    std::memcpy(data, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
    while (done < size) {
        // A short rest goes through the area, to read ahead for the next call. With 100 bytes
        // buffered and 10000 wanted, 9900 are asked for directly; if 8000 come, the last 1900 are
        // taken from a refill.
        if (size - done < static_cast<std::streamsize>(kAreaSize)) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
            const std::streamsize taken = std::min<std::streamsize>(size - done, egptr() - gptr());
            std::memcpy(data + done, gptr(), static_cast<std::size_t>(taken));
            gbump(static_cast<int>(taken));
            done += taken;
            continue;
        }
        const std::size_t got = ReadSome(data + done, static_cast<std::size_t>(size - done));
        if (got == 0) {
            break;
        }
        done += static_cast<std::streamsize>(got);
    }
    return done;
}

FileBuffer::int_type FileBuffer::overflow(int_type c) {
    if (!FlushPut()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // eof would mean failure, so a call with c as eof, which only flushes, must return something
    // else.
    return traits_type::not_eof(c);
}

std::streamsize FileBuffer::xsputn(const char* data, std::streamsize size) {
    if (size <= 0) {
        return 0;
    }
    if (size <= epptr() - pptr()) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    if (!FlushPut()) {
        return 0;
    }
    if (size < static_cast<std::streamsize>(kAreaSize)) {
        std::memcpy(pptr(), data, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    return WriteAll(data, size);
}

int FileBuffer::sync() {
    return FlushPut() ? 0 : -1;
}

FileBuffer::pos_type FileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                         std::ios_base::openmode) {
    // Pending bytes belong at the old offset, so they are written before lseek moves it.
    if (!FlushPut()) {
        return pos_type(off_type(-1));
    }
    int whence = SEEK_SET;
    if (direction == std::ios_base::cur) {
        whence = SEEK_CUR;
        // After a refill of 4096 bytes with 100 taken, the descriptor stands at 4096 but the
        // caller at 100: an offset of 0 becomes -3996.
        offset -= egptr() - gptr();  // read ahead of the caller
    } else if (direction == std::ios_base::end) {
        // Only a regular file's end is its size: lseek(2) on a directory gives a cookie (on
        // ext4 the largest offset), which a caller would take for the size to read.
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            return pos_type(off_type(-1));
        }
        whence = SEEK_END;
    }
    // Bytes read ahead belong to the old position; even a mere tell drops them, and the next read
    // fetches them again.
    setg(area, area, area);
    const off_t position = lseek(fd, static_cast<off_t>(offset), whence);
    return pos_type(off_type(position));
}

FileBuffer::pos_type FileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}
