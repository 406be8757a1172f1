#pragma once

#include <cstddef>
#include <string>

// Bytes that differ at every offset, so that a lost, repeated or misplaced block shows.
inline std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}
