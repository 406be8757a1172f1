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

inline bool operator==(const BlockInfo& left, const BlockInfo& right) {
    return left.isDone == right.isDone && left.lastCheckedTime == right.lastCheckedTime;
}

inline bool operator!=(const BlockInfo& left, const BlockInfo& right) {
    return !(left == right);
}

// The blocks of a torrent's payload in byte order, kept as runs of equal consecutive blocks, so
// that its memory grows with the number of runs (at most one per piece a source records), not
// with the number of blocks: 12 bytes a run, where the runs' blocks are held once each among the
// few distinct ones a torrent has (a flag and a file's time). Runs are always merged: no run is
// empty and no two neighbours hold equal blocks, so equal lists have equal Runs(). A plain value:
// default-constructed it is empty, copies and moves copy and move the runs. Nothing is thrown
// but allocation failures. Not synchronised: one thread per list, or many that only read.
class BlockList {
public:
    struct Run {
        BlockInfo info;
        std::uint64_t count = 0;  // never 0 inside a BlockList
    };

    // The runs in order, as values made on access. Invalidated by any change to the list.
    class RunView {
    public:
        class const_iterator {
        public:
            // Only an input iterator: its runs are values, made on access.
            using iterator_category = std::input_iterator_tag;
            using value_type = Run;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Run;

            Run operator*() const { return (*view)[index]; }
            const_iterator& operator++() {
                ++index;
                return *this;
            }
            bool operator==(const const_iterator& other) const { return index == other.index; }
            bool operator!=(const const_iterator& other) const { return index != other.index; }

        private:
            friend class RunView;
            const_iterator(const RunView* view, std::size_t index) : view(view), index(index) {}

            const RunView* view;
            std::size_t index;
        };

        std::size_t size() const { return list->ends.size(); }
        bool empty() const { return list->ends.empty(); }
        Run operator[](std::size_t run) const {  // run < size()
            return Run{list->InfoOf(run), list->ends[run] - (run == 0 ? 0 : list->ends[run - 1])};
        }
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, size()); }

    private:
        friend class BlockList;
        explicit RunView(const BlockList* list) : list(list) {}

        const BlockList* list;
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
        reference operator*() const { return list->InfoOf(run); }
        pointer operator->() const { return &list->InfoOf(run); }
        const_iterator& operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator& other) const;
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class BlockList;
        const_iterator(const BlockList* list, std::size_t run) : list(list), run(run) {}

        const BlockList* list = nullptr;
        std::size_t run = 0;
        std::uint64_t offset = 0;  // blocks of the run already passed
    };

    BlockList() = default;
    BlockList(std::initializer_list<BlockInfo> blocks);

    std::uint64_t size() const { return ends.empty() ? 0 : ends.back(); }
    bool empty() const { return ends.empty(); }
    // Valid while the list lives; the view reads the list as it is at each access.
    RunView Runs() const { return RunView(this); }

    // Adds count copies of info at the end, in O(1) (amortised); a count of 0 adds nothing.
    void Append(const BlockInfo& info, std::uint64_t count) {
        if (count != 0 && !ends.empty() && InfoOf(ends.size() - 1) == info) {
            ends.back() += count;
        } else if (count != 0) {
            AppendRun(info, count);
        }
    }
    void push_back(const BlockInfo& info) { Append(info, 1); }
    // Room for count runs in all, so that appending up to that many moves nothing: a source that
    // knows a bound saves the copies of growing, and their memory.
    void Reserve(std::size_t count);
    void clear();

    // The block at index (< size()), found in O(log runs).
    const BlockInfo& operator[](std::uint64_t index) const;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, ends.size()); }

    friend bool operator==(const BlockList& left, const BlockList& right);
    friend bool operator!=(const BlockList& left, const BlockList& right);

private:
    const BlockInfo& InfoOf(std::size_t run) const { return infos[kinds[run]]; }
    // Adds a run of count (> 0) blocks unlike the last run's.
    void AppendRun(const BlockInfo& info, std::uint64_t count);
    // The index in infos of a block equal to info, added when none of the recent ones is.
    std::uint32_t KindOf(const BlockInfo& info);

    std::vector<std::uint64_t> ends;   // ends[i]: the blocks of runs 0 to i together
    std::vector<std::uint32_t> kinds;  // kinds[i]: the block of run i, as an index in infos
    std::vector<BlockInfo> infos;      // the distinct blocks; one may be there twice
};
