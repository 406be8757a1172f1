#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"
#include "store/ITorrentTarget.h"
#include "store/Reporter.h"

// The worker pool every import runs on.

// Number of workers for a platform that reports hardwareThreads (0 when unknown): one per
// hardware thread, and at least 4. A worker spends much of its time in the file system, waiting
// for a directory another worker is creating a file in; more workers than CPUs keep the CPUs busy
// meanwhile (measured with bench/run on 2 CPUs: 4 workers 5-10 % faster than 2).
unsigned WorkerCount(unsigned hardwareThreads);

// The hardware threads this process may run on: the CPUs of its affinity mask, which taskset and
// cpusets narrow, or std::thread::hardware_concurrency() (every CPU of the machine, 0 when
// unknown) when the mask cannot be read.
unsigned UsableHardwareThreads();

// Runs work on count new threads and joins them all, in start order. When a thread cannot be
// started, the ones already started are joined and the failure is rethrown. work must not throw.
void RunWorkers(unsigned count, const std::function<void()>& work);

// One worker: takes boxes until the iterator ends and writes each into target, reporting it to
// report as moved. A torrent that fails, in boxes.Next or in target.Write, is reported as skipped
// (with the id and name of a TorrentError, else those of the box when Next had yielded it),
// whatever it staged is withdrawn with the provider's Discard (the provider the target writes
// through), and the worker goes on; boxes must therefore move past an element it fails on. A
// TargetFault (a full or read-only target) is no torrent's failure: what that torrent staged is
// withdrawn and the fault rethrown. Throws nothing else. What a torrent held of the thread's
// memory budget (see TorrentInHand.h) is given back once its Box is freed, before the next Next.
void DrainBoxes(IForwardIterator<Box>& boxes, ITorrentTarget& target,
                IFileStreamProvider& fileStreamProvider, Reporter& report);

// Drains any reader into any target on one worker per usable hardware thread, the workers under
// one MemoryBudget for the large torrents in their hands (TorrentInHand.h), then hands the
// drained iterator (and all the source state it holds) to a thread of its own that frees it while
// the caller finishes the target and commits; the destructor and the next Run wait for that
// thread. Not thread-safe.
class ParallelImport {
public:
    ParallelImport() = default;
    ~ParallelImport();

    ParallelImport(const ParallelImport&) = delete;
    ParallelImport& operator=(const ParallelImport&) = delete;

    // Throws when no worker thread can be started, and the first TargetFault of a worker, which
    // stops the others; in both cases only once every started worker is joined.
    void Run(std::unique_ptr<IForwardIterator<Box>> boxes, ITorrentTarget& target,
             IFileStreamProvider& fileStreamProvider, Reporter& report);

private:
    void ReleaseInBackground(std::unique_ptr<IForwardIterator<Box>> drained);

    std::thread releaser;
};
