#include "model/BlockList.h"

#include <algorithm>

bool operator==(const BlockInfo& left, const BlockInfo& right) {
    return left.isDone == right.isDone && left.lastCheckedTime == right.lastCheckedTime;
}

bool operator!=(const BlockInfo& left, const BlockInfo& right) {
    return !(left == right);
}

BlockList::const_iterator& BlockList::const_iterator::operator++() {
    if (++offset == run->count) {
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
    return run == other.run && offset == other.offset;
}

BlockList::BlockList(std::initializer_list<BlockInfo> blocks) {
    for (const BlockInfo& block : blocks) {
        push_back(block);
    }
}

void BlockList::Append(const BlockInfo& info, std::uint64_t count) {
    if (count == 0) {
        return;
    }
    if (!runs.empty() && runs.back().info == info) {
        runs.back().count += count;
        ends.back() += count;
        return;
    }
    runs.push_back(Run{info, count});
    ends.push_back(size() + count);
}

void BlockList::Reserve(std::size_t count) {
    runs.reserve(count);
    ends.reserve(count);
}

void BlockList::clear() {
    runs.clear();
    ends.clear();
}

const BlockInfo& BlockList::operator[](std::uint64_t index) const {
    const auto found = std::upper_bound(ends.begin(), ends.end(), index);
    return runs[static_cast<std::size_t>(found - ends.begin())].info;
}

bool operator==(const BlockList& left, const BlockList& right) {
    return left.ends == right.ends &&
           std::equal(
               left.runs.begin(), left.runs.end(), right.runs.begin(),
               [](const BlockList::Run& a, const BlockList::Run& b) { return a.info == b.info; });
}

bool operator!=(const BlockList& left, const BlockList& right) {
    return !(left == right);
}
