#include "codec/Arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kSmallestBlock = 256;
constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;
// Blocks of this size and more are mapped from the system directly: they go back to it the
// moment the arena is destroyed (a decoder's scratch arena, while the run goes on), and they are
// asked to get transparent huge pages, since a decoded state file touches tens of MiB at once
// and a fault per 4 KiB page was a good part of its decoding time.
constexpr std::size_t kMappedBlock = 2 * 1024 * 1024;

}  // namespace

void Arena::FreeBlock::operator()(char* block) const {
    if (size >= kMappedBlock) {
        munmap(block, size);
    } else {
        std::free(block);
    }
}

void* Arena::Allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t padding =
        (alignment - reinterpret_cast<std::uintptr_t>(next) % alignment) % alignment;
    if (next == nullptr || padding + bytes > left) {
        // Blocks double up to a bound, so a small document costs little and a large one few
        // allocations; a request larger than a block gets a block of its own size.
        const std::size_t first =
            firstBlock != 0 ? std::max(kSmallestBlock, firstBlock) : kFirstBlock;
        const std::size_t grown = std::min(kLargestBlock, std::max(first, reserved));
        std::size_t size = std::max(grown, bytes + alignment);
        void* block = nullptr;
        if (size >= kMappedBlock) {
            size = (size + kMappedBlock - 1) / kMappedBlock * kMappedBlock;
            block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) {
                throw std::bad_alloc();
            }
#ifdef MADV_HUGEPAGE
            madvise(block, size, MADV_HUGEPAGE);
#endif
        } else {
            block = std::malloc(size);
            if (block == nullptr) {
                throw std::bad_alloc();
            }
        }
        blocks.emplace_back(static_cast<char*>(block), FreeBlock{size});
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
