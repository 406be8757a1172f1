#include "codec/Arena.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;

}  // namespace

void* Arena::Allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t padding =
        (alignment - reinterpret_cast<std::uintptr_t>(next) % alignment) % alignment;
    if (next == nullptr || padding + bytes > left) {
        // Blocks double up to a bound, so a small document costs little and a large one few
        // allocations; a request larger than a block gets a block of its own size.
        const std::size_t grown = std::min(kLargestBlock, std::max(kFirstBlock, reserved));
        const std::size_t size = std::max(grown, bytes + alignment);
        blocks.emplace_back(new char[size]);
        next = blocks.back().get();
        left = size;
        reserved += size;
        return Allocate(bytes, alignment);
    }
    char* result = next + padding;
    next = result + bytes;
    left -= padding + bytes;
    return result;
}
