/*
 * Keeps one count of bytes under a mutex and makes takers wait until their share fits.
 */
#include "store/MemoryBudget.h"

void MemoryBudget::Take(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    // Testing bytes <= limit first keeps limit - bytes from wrapping. With a limit of 256 and 200
    // taken, 56 passes and 57 waits.
    given.wait(lock, [&] { return taken == 0 || (bytes <= limit && taken <= limit - bytes); });
    taken += bytes;
}

void MemoryBudget::Give(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken -= bytes;
    }
    // Waiters want different amounts, so all of them wake and test again.
    given.notify_all();
}

std::uint64_t MemoryBudget::Taken() const {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
}
