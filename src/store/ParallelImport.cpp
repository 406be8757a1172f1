#include "store/ParallelImport.h"

#include <sched.h>

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/TorrentError.h"
#include "io/TargetFault.h"
#include "store/ThreadSafeIterator.h"
#include "store/TorrentInHand.h"

namespace {

void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void Withdraw(const std::vector<boost::filesystem::path>& staged, IFileStreamProvider& provider) {
    for (const boost::filesystem::path& file : staged) {
        provider.Discard(file);
    }
}

// The boxes until a worker meets a fault of the whole target, which ends the import: the other
// workers then take no more, and the first fault is rethrown once they are joined.
class WholeTargetFault : public IForwardIterator<Box> {
public:
    explicit WholeTargetFault(IForwardIterator<Box>& boxes) : boxes(boxes) {}

    bool Next(Box& box) override { return !met && boxes.Next(box); }
    bool IsThreadSafe() const override { return true; }
    void Keep(std::exception_ptr fault) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) {
            first = std::move(fault);
        }
        met = true;
    }
    void Rethrow() const {
        if (first) {
            std::rethrow_exception(first);
        }
    }

private:
    IForwardIterator<Box>& boxes;
    std::atomic<bool> met{false};
    std::mutex mutex;
    std::exception_ptr first;  // guarded by mutex until the workers are joined
};

// What the torrents the workers have in hand may hold at once, as their sources size them (see
// HoldTorrentBytes): a few huge ones together, never all.
constexpr std::uint64_t kTorrentBytesInHand = std::uint64_t{256} << 20;

}  // namespace

unsigned WorkerCount(unsigned hardwareThreads) {
    constexpr unsigned kFewestWorkers = 4;
    // For example 0 and 2 both give 4, while 16 stays 16.
    return hardwareThreads < kFewestWorkers ? kFewestWorkers : hardwareThreads;
}

unsigned UsableHardwareThreads() {
    cpu_set_t cpus;
    // Pid 0 asks for the mask of the calling thread. The call fails when the kernel's mask is
    // larger than cpu_set_t, hence the fallback.
    if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&cpus));
    }
    return std::thread::hardware_concurrency();
}

void RunWorkers(unsigned count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            threads.emplace_back(work);
        }
    } catch (...) {
        // Destroying a joinable std::thread ends the process, so the started threads must be
        // joined before the vector unwinds.
        JoinAll(threads);
        throw;
    }
    JoinAll(threads);
}

void DrainBoxes(IForwardIterator<Box>& boxes, ITorrentTarget& target,
                IFileStreamProvider& fileStreamProvider, Reporter& report) {
    Box box;
    for (;;) {
        std::vector<boost::filesystem::path> staged;
        bool taken = false;
        try {
            // The torrent before goes first: a huge one's metainfo and blocks are not kept while
            // the next one is read, and what it held of the budget is free once they are not.
            box = Box();
            GiveBackTorrentBytes();
            staged.reserve(2);
            if (!boxes.Next(box)) {
                return;
            }
            taken = true;
            target.Write(box, staged);
            report.Moved(box);
        } catch (const TargetFault&) {
            Withdraw(staged, fileStreamProvider);
            throw;
        } catch (const TorrentError& error) {
            Withdraw(staged, fileStreamProvider);
            report.Skipped(error.Id(), error.Name(), error.what());
        } catch (const std::exception& error) {
            Withdraw(staged, fileStreamProvider);
            report.Skipped(taken ? box.infoHash : "", taken ? box.name : "", error.what());
        }
    }
}

ParallelImport::~ParallelImport() {
    if (releaser.joinable()) {
        releaser.join();
    }
}

void ParallelImport::Run(std::unique_ptr<IForwardIterator<Box>> boxes, ITorrentTarget& target,
                         IFileStreamProvider& fileStreamProvider, Reporter& report) {
    if (releaser.joinable()) {
        releaser.join();
    }
    auto sharedBoxes = std::make_unique<ThreadSafeIterator<Box>>(std::move(boxes));
    WholeTargetFault fault(*sharedBoxes);
    MemoryBudget budget(kTorrentBytesInHand);
    RunWorkers(WorkerCount(UsableHardwareThreads()), [&] {
        const TorrentBudgetScope underBudget(budget);
        try {
            DrainBoxes(fault, target, fileStreamProvider, report);
        } catch (const TargetFault&) {
            fault.Keep(std::current_exception());
        }
    });
    ReleaseInBackground(std::move(sharedBoxes));
    fault.Rethrow();
}

// Without a thread to spare, the iterator is freed here, as the failed std::thread constructor
// destroys the function that owns it.
void ParallelImport::ReleaseInBackground(std::unique_ptr<IForwardIterator<Box>> drained) {
    try {
        releaser = std::thread([owned = std::move(drained)]() mutable { owned.reset(); });
    } catch (const std::system_error&) {
    }
}
