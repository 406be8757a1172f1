#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "RecordingTarget.h"
#include "store/MemoryBudget.h"
#include "store/ParallelImport.h"
#include "store/TorrentInHand.h"
#include "support/FakeBoxIterator.h"
#include "support/FakeFileStreamProvider.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Nothing taken: any amount goes at once, even more than the whole budget; the next taker then
// waits for it, and goes once it is given back.
TEST(MemoryBudgetTest, OneTakerAlwaysGoesAndTheNextWaitsForIt) {
    MemoryBudget budget(10);
    budget.Take(25);
    EXPECT_EQ(budget.Taken(), 25u);
    std::atomic<bool> second{false};
    std::thread waiter([&] {
        budget.Take(1);
        second = true;
    });
    EXPECT_FALSE(second);  // cannot have passed: 25 are taken of 10
    budget.Give(25);
    waiter.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(budget.Taken(), 1u);
    budget.Give(1);
    EXPECT_EQ(budget.Taken(), 0u);
}

// Many takers of random amounts, some beyond the limit: all finish (none waits forever), and
// whenever two or more hold bytes at once, together they hold no more than the limit.
TEST(MemoryBudgetTest, TakersTogetherNeverExceedAndAllFinish) {
    constexpr std::uint64_t kLimit = 100;
    MemoryBudget budget(kLimit);
    std::atomic<std::uint64_t> held{0};
    std::atomic<int> holders{0};
    std::atomic<bool> exceeded{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> takers;
    for (unsigned seed = 0; seed < 8; ++seed) {
        takers.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int i = 0; i < 300; ++i) {
                const std::uint64_t bytes = 1 + random() % (kLimit + kLimit / 2);
                budget.Take(bytes);
                const int together = ++holders;
                const std::uint64_t total = held += bytes;
                if (together > 1 && total > kLimit) {
                    exceeded = true;
                }
                std::this_thread::yield();
                held -= bytes;
                --holders;
                budget.Give(bytes);
                ++rounds;
            }
        });
    }
    for (std::thread& taker : takers) {
        taker.join();
    }
    EXPECT_FALSE(exceeded);
    EXPECT_EQ(rounds, 8 * 300);
    EXPECT_EQ(budget.Taken(), 0u);
}

// A source's share: nothing outside a worker's scope, nothing for a small torrent, one share
// per torrent, all of it given back by the worker or at the scope's end.
TEST(MemoryBudgetTest, ATorrentHoldsOneShareWhileInHand) {
    MemoryBudget budget(64 * kMiB);
    EXPECT_FALSE(TorrentBytesBudgeted());
    HoldTorrentBytes(8 * kMiB);
    EXPECT_EQ(budget.Taken(), 0u);
    {
        const TorrentBudgetScope scope(budget);
        EXPECT_TRUE(TorrentBytesBudgeted());
        HoldTorrentBytes(kUncountedTorrentBytes - 1);
        EXPECT_EQ(budget.Taken(), 0u);
        HoldTorrentBytes(8 * kMiB);
        HoldTorrentBytes(100 * kMiB);  // a second share of the same torrent: not taken
        EXPECT_EQ(budget.Taken(), 8 * kMiB);
        GiveBackTorrentBytes();
        EXPECT_EQ(budget.Taken(), 0u);
        HoldTorrentBytes(100 * kMiB);  // the next torrent, larger than the budget, goes alone
        EXPECT_EQ(budget.Taken(), 100 * kMiB);
    }
    EXPECT_EQ(budget.Taken(), 0u);
    EXPECT_FALSE(TorrentBytesBudgeted());
}

// Boxes whose reading holds a share each, noting what the budget had taken before: the worker
// must have given back the torrent before's share, written or skipped.
class HoldingIterator : public IForwardIterator<Box> {
public:
    HoldingIterator(std::vector<Box> boxes, const MemoryBudget* budget,
                    std::atomic<bool>* allBudgeted = nullptr)
        : inner(std::move(boxes)), budget(budget), allBudgeted(allBudgeted) {}

    bool Next(Box& box) override {
        if (allBudgeted != nullptr && !TorrentBytesBudgeted()) {
            *allBudgeted = false;
        }
        if (budget != nullptr) {
            takenBefore.push_back(budget->Taken());
        }
        HoldTorrentBytes(8 * kMiB);
        return inner.Next(box);
    }
    bool IsThreadSafe() const override { return inner.IsThreadSafe(); }

    std::vector<std::uint64_t> takenBefore;

private:
    FakeBoxIterator inner;
    const MemoryBudget* budget;
    std::atomic<bool>* allBudgeted;
};

std::vector<Box> Boxes(int count) {
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
        boxes.push_back(MakeTorrentBox("t" + std::to_string(i), std::string(40, 'a')));
    }
    return boxes;
}

TEST(MemoryBudgetTest, AWorkerGivesBackEachTorrentsShareWrittenOrSkipped) {
    MemoryBudget budget(64 * kMiB);
    const TorrentBudgetScope scope(budget);
    std::vector<Box> boxes = Boxes(3);
    boxes.insert(boxes.begin() + 1, MakeTorrentBox("bad", std::string(40, 'b')));
    HoldingIterator holding(boxes, &budget);
    FakeFileStreamProvider provider;
    TargetLog log;
    RecordingTarget target(provider, log, {"bad"});
    std::ostringstream out, err;
    Reporter report(out, err, false);
    DrainBoxes(holding, target, provider, report);
    EXPECT_EQ(report.GetTotals().moved, 3u);
    EXPECT_EQ(holding.takenBefore, std::vector<std::uint64_t>(5, 0));  // 4 torrents and the end
}

// The pool puts every worker under a budget: torrents that each hold most of it all go.
TEST(MemoryBudgetTest, ThePoolsWorkersAreUnderBudget) {
    FakeFileStreamProvider provider;
    TargetLog log;
    RecordingTarget target(provider, log);
    std::ostringstream out, err;
    Reporter report(out, err, false);
    std::atomic<bool> budgeted{true};
    ParallelImport().Run(std::make_unique<HoldingIterator>(Boxes(200), nullptr, &budgeted), target,
                         provider, report);
    EXPECT_EQ(log.written, 200);
    EXPECT_TRUE(budgeted);
}

}  // namespace
