#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

// One block of a torrent's payload: whether it is on disk, and when its data was last checked.
struct BlockInfo {
    bool isDone = false;
    std::int64_t lastCheckedTime = 0;
};

bool operator==(const BlockInfo& left, const BlockInfo& right);
bool operator!=(const BlockInfo& left, const BlockInfo& right);

// The blocks of a torrent's payload in byte order, kept as runs of equal consecutive blocks, so
// that its memory grows with the number of runs (at most one per piece a source records), not
// with the number of blocks. Runs are always merged: no run is empty and no two neighbours hold
// equal blocks, so equal lists have equal Runs(). A plain value: default-constructed it is empty,
// copies and moves copy and move the runs. Nothing is thrown but allocation failures. Not
// synchronised: one thread per list, or many that only read.
class BlockList {
public:
    struct Run {
        BlockInfo info;
        std::uint64_t count = 0;  // never 0 inside a BlockList
    };

    // Walks the single blocks, run by run. Invalidated by any change to the list.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = BlockInfo;
        using difference_type = std::ptrdiff_t;
        using pointer = const BlockInfo*;
        using reference = const BlockInfo&;

        const_iterator() = default;
        reference operator*() const { return run->info; }
        pointer operator->() const { return &run->info; }
        const_iterator& operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator& other) const;
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class BlockList;
        explicit const_iterator(const Run* run) : run(run) {}

        const Run* run = nullptr;
        std::uint64_t offset = 0;  // blocks of *run already passed
    };

    BlockList() = default;
    BlockList(std::initializer_list<BlockInfo> blocks);

    std::uint64_t size() const { return ends.empty() ? 0 : ends.back(); }
    bool empty() const { return runs.empty(); }
    const std::vector<Run>& Runs() const { return runs; }

    // Adds count copies of info at the end, in O(1) (amortised); a count of 0 adds nothing.
    void Append(const BlockInfo& info, std::uint64_t count);
    void push_back(const BlockInfo& info) { Append(info, 1); }
    // Room for count runs in all, so that appending up to that many moves nothing: a source that
    // knows a bound (one run per piece) saves the copies of growing, and their memory.
    void Reserve(std::size_t count);
    void clear();

    // The block at index (< size()), found in O(log runs).
    const BlockInfo& operator[](std::uint64_t index) const;

    const_iterator begin() const { return const_iterator(runs.data()); }
    const_iterator end() const { return const_iterator(runs.data() + runs.size()); }

    friend bool operator==(const BlockList& left, const BlockList& right);
    friend bool operator!=(const BlockList& left, const BlockList& right);

private:
    std::vector<Run> runs;
    std::vector<std::uint64_t> ends;  // ends[i]: the blocks in runs[0] to runs[i] together
};
