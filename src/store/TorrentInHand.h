#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "store/MemoryBudget.h"

// The memory that the torrent a worker has in hand holds, against its import's MemoryBudget,
// kept per thread so that a source reached through IForwardIterator::Next can take its share: a
// source calls HoldTorrentBytes before it reads a large torrent, and the worker calls
// GiveBackTorrentBytes once the torrent is written or skipped and its Box freed. Outside a
// worker under budget (TorrentBudgetScope) nothing is held and nothing waits. Throws nothing.

// Whether the calling thread works against a budget: a source need not size a torrent otherwise.
bool TorrentBytesBudgeted();

// Waits until bytes fit in the budget of the calling worker and holds them with its torrent. One
// call per torrent: a later one while the torrent holds bytes does nothing, as a taker that waits
// must hold nothing. Nothing on a thread without budget, nor for a torrent of less than
// kUncountedTorrentBytes: small ones are the slack beside the budget, and pass without a lock.
constexpr std::uint64_t kUncountedTorrentBytes = std::uint64_t{1} << 20;
void HoldTorrentBytes(std::uint64_t bytes);

// HoldTorrentBytes for the size of file, a metainfo about to be read: a huge torrent's metainfo
// and its block list, which grows with its pieces, are most of what it holds. Nothing when file
// cannot be sized (its reading then fails) or the thread is under no budget (file goes unread).
void HoldTorrentFileBytes(const boost::filesystem::path& file);

// Gives back what the calling thread's torrent holds.
void GiveBackTorrentBytes();

// Puts the calling thread under budget for the scope's lifetime, which ends on that thread;
// what is still held at the end is given back.
class TorrentBudgetScope {
public:
    explicit TorrentBudgetScope(MemoryBudget& budget);
    ~TorrentBudgetScope();

    TorrentBudgetScope(const TorrentBudgetScope&) = delete;
    TorrentBudgetScope& operator=(const TorrentBudgetScope&) = delete;
};
