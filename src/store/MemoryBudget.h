#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Bytes of memory that the workers of one import may hold at once for the torrents in their
// hands: a huge torrent's metainfo and block list are many times what a small one costs, and
// several of them read at once would hold them all. Take waits until bytes fit beside what is
// taken; when nothing is taken it returns at once whatever bytes is, so that a torrent larger
// than the whole budget still goes and a taker never waits for itself. Takers must give back
// what they took; one that waits holds nothing, so nobody waits forever. Thread-safe; throws
// nothing.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : limit(limit) {}

    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    void Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes);  // at most what this taker took
    std::uint64_t Taken() const;

private:
    const std::uint64_t limit;
    mutable std::mutex mutex;
    std::condition_variable given;
    std::uint64_t taken = 0;  // guarded by mutex
};
