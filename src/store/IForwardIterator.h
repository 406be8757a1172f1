#pragma once

// A single-pass sequence. Next replaces the whole content of item with the next element and
// returns true, or returns false, leaving item untouched, once the sequence is exhausted (and on
// every call after that). A failure to produce an element is thrown; item is then unchanged.
// Not thread-safe unless IsThreadSafe says so; see ThreadSafeIterator.
template <typename T>
class IForwardIterator {
public:
    virtual ~IForwardIterator() = default;

    virtual bool Next(T& item) = 0;

    // True when Next may run on several threads at once, each element still going to one caller.
    virtual bool IsThreadSafe() const { return false; }
};
