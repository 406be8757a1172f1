#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Bump allocation for decoded values: memory handed out stays valid until the arena is destroyed,
// which frees it all at once. Only for trivially destructible objects: nothing is ever destroyed
// one by one. Not thread-safe; a document's arena is filled by one decoder.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Room for count objects of T, uninitialised, aligned for T.
    template <typename T>
    T* Allocate(std::size_t count) {
        return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    }

    void* Allocate(std::size_t bytes, std::size_t alignment);

    // The size of the first block, when known before anything is allocated (a small document
    // then costs a small block).
    void SizeFirstBlock(std::size_t bytes) { firstBlock = bytes; }

    // Bytes taken from the system so far.
    std::size_t Reserved() const { return reserved; }

private:
    struct FreeBlock {
        std::size_t size;
        void operator()(char* block) const;
    };

    std::vector<std::unique_ptr<char, FreeBlock>> blocks;
    char* next = nullptr;
    std::size_t left = 0;
    std::size_t reserved = 0;
    std::size_t firstBlock = 0;  // 0: the default
};
