#include <gtest/gtest.h>
#include <sched.h>

#include <mutex>
#include <set>
#include <thread>

#include "store/ParallelImport.h"

namespace {

TEST(WorkerCountTest, OnePerHardwareThreadAndAtLeastFour) {
    EXPECT_EQ(WorkerCount(0), 4u);
    EXPECT_EQ(WorkerCount(1), 4u);
    EXPECT_EQ(WorkerCount(2), 4u);
    EXPECT_EQ(WorkerCount(4), 4u);
    EXPECT_EQ(WorkerCount(15), 15u);
}

// A process pinned to fewer CPUs than the machine has (taskset, a cpuset) starts as many
// workers as it may run on, not one per CPU of the machine.
TEST(WorkerCountTest, FollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(UsableHardwareThreads(), static_cast<unsigned>(CPU_COUNT(&original)));
    int first = 0;
    while (!CPU_ISSET(first, &original)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned pinned = UsableHardwareThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(pinned, 1u);
}

TEST(RunWorkersTest, RunsEachWorkerOnItsOwnThreadAndJoinsThem) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    RunWorkers(6, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

}  // namespace
