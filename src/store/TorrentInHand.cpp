/*
 * Keeps, in two thread-local variables, the budget a worker runs under and the bytes its torrent
 * has taken from it, so that taking and giving back need no argument to name the worker.
 */
#include "store/TorrentInHand.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace {

thread_local MemoryBudget* budgetOfThread = nullptr;
thread_local std::uint64_t heldByThread = 0;

}  // namespace

bool TorrentBytesBudgeted() {
    return budgetOfThread != nullptr;
}

void HoldTorrentBytes(std::uint64_t bytes) {
    if (budgetOfThread == nullptr || heldByThread != 0 || bytes < kUncountedTorrentBytes) {
        return;
    }
    budgetOfThread->Take(bytes);
    heldByThread = bytes;
}

void HoldTorrentFileBytes(const boost::filesystem::path& file) {
    if (budgetOfThread == nullptr) {
        return;
    }
    // With an error_code, file_size reports a missing file through it instead of throwing.
    boost::system::error_code error;
    const std::uintmax_t bytes = boost::filesystem::file_size(file, error);
    if (!error) {
        HoldTorrentBytes(bytes);
    }
}

void GiveBackTorrentBytes() {
    if (heldByThread != 0) {
        budgetOfThread->Give(heldByThread);
        heldByThread = 0;
    }
}

TorrentBudgetScope::TorrentBudgetScope(MemoryBudget& budget) {
    budgetOfThread = &budget;
    heldByThread = 0;
}

TorrentBudgetScope::~TorrentBudgetScope() {
    // The bytes go back first, because GiveBackTorrentBytes reaches the budget through the pointer
    // cleared next.
    GiveBackTorrentBytes();
    budgetOfThread = nullptr;
}
