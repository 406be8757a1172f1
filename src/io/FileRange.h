#pragma once

#include <cstdint>
#include <string_view>

// A run of bytes of a regular file that is also in memory: bytes are the file's from offset on,
// read from it or mapped (io/MappedFile.h). A writer may copy them in the kernel from fd, or write
// bytes where it cannot. Owns nothing: fd and bytes stay valid while the file's holder lives.
struct FileRange {
    int fd = -1;  // open for reading
    std::uint64_t offset = 0;
    std::string_view bytes;
};
