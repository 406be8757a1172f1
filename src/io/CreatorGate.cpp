/*
 * Counts free places under a mutex: a Pass takes one, sleeping while none is left, and its
 * destructor returns it.
 */
#include "io/CreatorGate.h"

// With 0 places the first Pass would wait forever, so 0 counts as 1.
CreatorGate::CreatorGate(unsigned limit) : free(limit == 0 ? 1 : limit) {}

CreatorGate::Pass::Pass(CreatorGate& gate) : gate(gate) {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.freed.wait(lock, [&] { return gate.free > 0; });
    --gate.free;
}

CreatorGate::Pass::~Pass() {
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        ++gate.free;
    }
    gate.freed.notify_one();
}
