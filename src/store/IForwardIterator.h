#pragma once

#include <cstdint>
#include <optional>

// A single-pass sequence. Next replaces the whole content of item with the next element and
// returns true, or returns false, leaving item untouched, once the sequence is exhausted (and on
// every call after that). A failure to produce an element is thrown; item is then unchanged.
// Not thread-safe unless IsThreadSafe says so; see ThreadSafeIterator. SizeHint is const and
// safe beside Next.
template <typename T>
class IForwardIterator {
public:
    virtual ~IForwardIterator() = default;

    virtual bool Next(T& item) = 0;

    // True when Next may run on several threads at once, each element still going to one caller.
    virtual bool IsThreadSafe() const { return false; }

    // How many calls of Next yield an element or throw, all told, when the sequence knows it
    // without reading its elements (as a total to show progress against); else nothing. An
    // implementation says where it may differ from the count.
    virtual std::optional<std::uint64_t> SizeHint() const { return std::nullopt; }
};
