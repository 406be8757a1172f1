/*
 * Tests a wrapper that lets several threads share one iterator, by wrapping scripted iterators
 * whose behaviour is known. One script hands out consecutive numbers and records misuse in
 * counters that the test owns; the other makes two calls wait for each other, so it succeeds only
 * when they run at the same time. Drain pulls from the wrapper on several threads and returns what
 * each thread saw after all have been joined. The tests then compare those results and the
 * counters with exact expectations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/ThreadSafeIterator.h"

namespace {

// Counts 0 .. size-1. Notices when two calls overlap, throws (once, then moves on) for the items
// in failures, and counts the calls made after its end and its destructions. Its SizeHint is size.
class CountingIterator : public IForwardIterator<int> {
public:
    // Kept outside the iterator because the wrapper owns and destroys it, while the tests read the
    // counters afterwards. They are atomic so that overlapping calls can be counted without a data
    // race.
    struct Stats {
        std::atomic<int> overlaps{0};
        std::atomic<int> callsAfterEnd{0};
        std::atomic<int> destroyed{0};
    };

    CountingIterator(int size, Stats& stats, std::set<int> failures = {})
        : size(size), stats(stats), failures(std::move(failures)) {}
    ~CountingIterator() override { ++stats.destroyed; }

    bool Next(int& item) override {
        // exchange returns the previous value, so true means that another call has entered and not
        // yet cleared the flag.
        if (inside.exchange(true)) {
            ++stats.overlaps;
        }
        std::this_thread::yield();  // widen the window in which an unlocked caller would overlap
        const bool more = Step(item);
        inside = false;
        return more;
    }

    std::optional<std::uint64_t> SizeHint() const override {
        return static_cast<std::uint64_t>(size);
    }

private:
    bool Step(int& item) {
        // next stays at size from here on, so each further call is counted, not just the first.
        if (next == size) {
            ++stats.callsAfterEnd;
            return false;
        }
        // Advances before the failure check, which is what makes a failing item throw only once.
        // With size 2 and failures {0}, the first call throws and the second yields 1.
        const int current = next++;
        if (failures.count(current) != 0) {
            // The throw skips the reset in Next; with the flag left set, the following call would
            // be counted as an overlap.
            inside = false;
            throw std::runtime_error("item " + std::to_string(current));
        }
        item = current;
        return true;
    }

    int size;
    Stats& stats;
    std::set<int> failures;
    int next = 0;
    std::atomic<bool> inside{false};
};

struct ThreadResult {
    std::vector<int> items;
    int failures = 0;
    bool lastCallFalse = false;
};

// Drains the iterator from threadCount threads, each going on after a failure.
std::vector<ThreadResult> Drain(IForwardIterator<int>& iterator, int threadCount) {
    // Sized before any thread starts and never resized, so the references the threads hold stay
    // valid. Each thread writes only its own element, so no lock is needed.
    std::vector<ThreadResult> results(threadCount);
    std::vector<std::thread> threads;
    for (ThreadResult& result : results) {
        threads.emplace_back([&iterator, &result] {
            for (;;) {
                try {
                    int item = -1;
                    if (!iterator.Next(item)) {
                        result.lastCallFalse = true;
                        return;
                    }
                    result.items.push_back(item);
                } catch (const std::runtime_error&) {
                    ++result.failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return results;
}

struct SharingCase {
    int items;
    int threads;
};

class ThreadSafeIteratorSharing : public testing::TestWithParam<SharingCase> {};

TEST_P(ThreadSafeIteratorSharing, EachItemGoesToExactlyOneThread) {
    const SharingCase c = GetParam();
    CountingIterator::Stats stats;
    ThreadSafeIterator<int> iterator(std::make_unique<CountingIterator>(c.items, stats));
    const std::vector<ThreadResult> results = Drain(iterator, c.threads);

    // A multiset keeps duplicates, so an item handed to two threads makes the comparison fail.
    std::multiset<int> seen;
    for (const ThreadResult& result : results) {
        EXPECT_TRUE(result.lastCallFalse);
        // Items leave the source in ascending order, so one thread's successive calls must see
        // rising numbers, though with gaps where other threads took items.
        EXPECT_TRUE(std::is_sorted(result.items.begin(), result.items.end()));
        seen.insert(result.items.begin(), result.items.end());
    }
    std::multiset<int> expected;
    for (int i = 0; i < c.items; ++i) {
        expected.insert(i);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(stats.overlaps.load(), 0);
    // A thread stops at its first false, so each one reaches the end exactly once: 3 items and 16
    // threads make 19 calls, 16 of them after the end.
    EXPECT_EQ(stats.callsAfterEnd.load(), c.threads);
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadSafeIteratorSharing,
                         testing::Values(SharingCase{0, 1}, SharingCase{0, 8}, SharingCase{1, 8},
                                         SharingCase{1000, 1}, SharingCase{1000, 8},
                                         SharingCase{3, 16}));

TEST(ThreadSafeIteratorTest, FailuresReachTheCallerAndOthersGoOn) {
    CountingIterator::Stats stats;
    const std::set<int> failures = {0, 7, 99, 250, 499};
    ThreadSafeIterator<int> iterator(std::make_unique<CountingIterator>(500, stats, failures));
    const std::vector<ThreadResult> results = Drain(iterator, 6);

    int failed = 0;
    std::set<int> seen;
    for (const ThreadResult& result : results) {
        failed += result.failures;
        seen.insert(result.items.begin(), result.items.end());
    }
    EXPECT_EQ(failed, static_cast<int>(failures.size()));
    // 500 items less 5 failures leaves 495 distinct numbers.
    EXPECT_EQ(seen.size(), 500 - failures.size());
    for (const int item : failures) {
        EXPECT_EQ(seen.count(item), 0u) << item;
    }
    EXPECT_EQ(stats.overlaps.load(), 0);
}

TEST(ThreadSafeIteratorTest, AnotherThreadProceedsAfterAFailure) {
    CountingIterator::Stats stats;
    ThreadSafeIterator<int> iterator(
        std::make_unique<CountingIterator>(2, stats, std::set<int>{0}));
    // A value the iterator never yields here, so the check after the throw shows that the failed
    // call left item alone.
    int item = 42;
    EXPECT_THROW(iterator.Next(item), std::runtime_error);
    EXPECT_EQ(item, 42);
    bool more = false;
    // If the throwing call had left a lock held, this thread would block and join would not
    // return.
    std::thread other([&] { more = iterator.Next(item); });
    other.join();
    EXPECT_TRUE(more);
    EXPECT_EQ(item, 1);
    EXPECT_FALSE(iterator.Next(item));
    EXPECT_EQ(item, 1);
}

TEST(ThreadSafeIteratorTest, EndIsAskedOfTheWrappedIteratorEveryTime) {
    CountingIterator::Stats stats;
    ThreadSafeIterator<int> iterator(std::make_unique<CountingIterator>(0, stats));
    int item = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(iterator.Next(item));
    }
    EXPECT_EQ(stats.callsAfterEnd.load(), 3);
}

TEST(ThreadSafeIteratorTest, DestroysTheWrappedIteratorOnce) {
    CountingIterator::Stats stats;
    {
        auto wrapped = std::make_unique<CountingIterator>(1, stats);
        ThreadSafeIterator<int> iterator(std::move(wrapped));
        // Moving from a unique_ptr leaves it null, so the end of the scope can destroy the
        // iterator only through the wrapper.
        EXPECT_EQ(wrapped, nullptr);
        EXPECT_EQ(stats.destroyed.load(), 0);
    }
    EXPECT_EQ(stats.destroyed.load(), 1);
}

// Thread-safe itself: yields 0 and 1, and each call waits (a bounded time) until both are inside.
class MeetingIterator : public IForwardIterator<int> {
public:
    bool Next(int& item) override {
        std::unique_lock<std::mutex> lock(mutex);
        // Tested before any waiting, so calls at the end return at once instead of waiting for a
        // partner.
        if (next == 2) {
            return false;
        }
        item = next++;
        // Never decremented, so the condition still holds for whichever call wakes last.
        ++inside;
        arrived.notify_all();
        // Waiting releases the mutex, which lets the second call in. wait_for returns the
        // condition's value, so met grows by 1 or 0. If calls were serialised, the first would
        // time out with inside at 1 and the second would find 2, leaving met at 1.
        met += arrived.wait_for(lock, std::chrono::seconds(60), [this] { return inside == 2; });
        return true;
    }

    bool IsThreadSafe() const override { return true; }

    int met = 0;  // calls that found the other one inside

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int next = 0;
    int inside = 0;
};

TEST(ThreadSafeIteratorTest, AThreadSafeIteratorIsCalledWithoutTheLock) {
    auto owned = std::make_unique<MeetingIterator>();
    // Moving the unique_ptr does not move the object, so this reference stays good while the
    // wrapper owns it. met is read only after Drain has joined the threads.
    const MeetingIterator& meeting = *owned;
    ThreadSafeIterator<int> iterator(std::move(owned));
    EXPECT_TRUE(iterator.IsThreadSafe());
    const std::vector<ThreadResult> results = Drain(iterator, 2);
    EXPECT_EQ(meeting.met, 2);
    EXPECT_EQ(results[0].items.size() + results[1].items.size(), 2u);
}

TEST(ThreadSafeIteratorTest, SizeHintIsTheWrappedIterators) {
    CountingIterator::Stats stats;
    EXPECT_EQ(ThreadSafeIterator<int>(std::make_unique<CountingIterator>(7, stats)).SizeHint(),
              std::optional<std::uint64_t>(7));
    EXPECT_EQ(ThreadSafeIterator<int>(std::make_unique<MeetingIterator>()).SizeHint(),
              std::nullopt);
}

}  // namespace
