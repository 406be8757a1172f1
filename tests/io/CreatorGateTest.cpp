#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "io/CreatorGate.h"

namespace {

// However many threads come, no more than the limit are between entering and leaving, and every
// one gets through; a limit of 0 lets one through at a time.
TEST(CreatorGateTest, HoldsAtMostTheLimit) {
    for (const unsigned limit : {0u, 1u, 3u}) {
        CreatorGate gate(limit);
        std::atomic<unsigned> inside{0};
        std::atomic<unsigned> most{0};
        std::atomic<unsigned> passed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    const CreatorGate::Pass pass(gate);
                    const unsigned now = ++inside;
                    unsigned seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    --inside;
                    ++passed;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_LE(most.load(), limit == 0 ? 1u : limit) << limit;
        EXPECT_EQ(passed.load(), 8u * 200u) << limit;
    }
}

}  // namespace
