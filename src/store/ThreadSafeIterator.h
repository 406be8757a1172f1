#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "store/IForwardIterator.h"

// Lets several threads draw from one iterator: owns it and runs one Next at a time under a
// mutex, which an exception from the wrapped Next leaves released; an iterator that is thread-safe
// itself is called without the mutex. SizeHint is the wrapped iterator's. Adds no state: once the
// wrapped iterator has ended, every call still reaches it.
template <typename T>
class ThreadSafeIterator : public IForwardIterator<T> {
public:
    explicit ThreadSafeIterator(std::unique_ptr<IForwardIterator<T>> iterator)
        : iterator(std::move(iterator)) {}

    ThreadSafeIterator(const ThreadSafeIterator&) = delete;
    ThreadSafeIterator& operator=(const ThreadSafeIterator&) = delete;

    bool Next(T& item) override {
        if (concurrent) {
            return iterator->Next(item);
        }
        std::lock_guard<std::mutex> lock(mutex);
        return iterator->Next(item);
    }

    bool IsThreadSafe() const override { return true; }
    std::optional<std::uint64_t> SizeHint() const override { return iterator->SizeHint(); }

private:
    std::unique_ptr<IForwardIterator<T>> iterator;
    const bool concurrent = iterator->IsThreadSafe();
    std::mutex mutex;
};
