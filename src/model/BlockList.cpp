/*
 * Stores blocks as runs, in parallel vectors: ends holds running totals and kinds points into
 * infos. Appending extends the last run or adds one through AppendRun; lookup and iteration turn a
 * position back into a run.
 */
#include "model/BlockList.h"

#include <algorithm>

BlockList::const_iterator& BlockList::const_iterator::operator++() {
    const std::uint64_t start = run == 0 ? 0 : list->ends[run - 1];
    // With ends {3, 5}, the third step leaves run 0 for run 1, and the fifth gives run 2, offset
    // 0, which equals end(). Stepping past that would read beyond ends.
    if (start + ++offset == list->ends[run]) {
        ++run;
        offset = 0;
    }
    return *this;
}

BlockList::const_iterator BlockList::const_iterator::operator++(int) {
    const const_iterator before = *this;
    ++*this;
    return before;
}

bool BlockList::const_iterator::operator==(const const_iterator& other) const {
    // Compares positions only, so both iterators must come from the same list.
    return run == other.run && offset == other.offset;
}

BlockList::BlockList(std::initializer_list<BlockInfo> blocks) {
    for (const BlockInfo& block : blocks) {
        push_back(block);
    }
}

// A torrent's runs mostly take turns between a few blocks (done and missing, at a file's time):
// those of the last runs are looked for, and a block seen longer ago is added again rather than
// searched for among every one.
std::uint32_t BlockList::KindOf(const BlockInfo& info) {
    constexpr std::size_t kRecent = 4;
    for (std::size_t back = 1; back <= std::min(kRecent, kinds.size()); ++back) {
        const std::uint32_t kind = kinds[kinds.size() - back];
        if (infos[kind] == info) {
            return kind;
        }
    }
    infos.push_back(info);
    return static_cast<std::uint32_t>(infos.size() - 1);
}

void BlockList::AppendRun(const BlockInfo& info, std::uint64_t count) {
    kinds.push_back(KindOf(info));
    try {
        ends.push_back(size() + count);
    } catch (...) {
        // Keeps kinds and ends the same length; an entry left in infos without a run does no harm.
        kinds.pop_back();
        throw;
    }
}

void BlockList::Reserve(std::size_t count) {
    ends.reserve(count);
    kinds.reserve(count);
}

void BlockList::clear() {
    ends.clear();
    kinds.clear();
    infos.clear();
}

const BlockInfo& BlockList::operator[](std::uint64_t index) const {
    // Finds the first total above index: with ends {3, 5}, index 2 is in run 0 and index 3 in run
    // 1.
    const auto found = std::upper_bound(ends.begin(), ends.end(), index);
    return InfoOf(static_cast<std::size_t>(found - ends.begin()));
}

bool operator==(const BlockList& left, const BlockList& right) {
    if (left.ends != right.ends) {
        return false;
    }
    // Equal ends mean equally many runs. Blocks are compared by value, as equal ones may have
    // different indexes in infos.
    for (std::size_t run = 0; run < left.kinds.size(); ++run) {
        if (left.InfoOf(run) != right.InfoOf(run)) {
            return false;
        }
    }
    return true;
}

bool operator!=(const BlockList& left, const BlockList& right) {
    return !(left == right);
}
