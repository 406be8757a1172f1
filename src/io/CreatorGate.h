#pragma once

#include <condition_variable>
#include <mutex>

// Lets at most a given number of threads at once through: the writers of one directory. The
// kernel serialises the creation of files in one directory on that directory's lock, and threads
// that wait for it spin on the CPU; threads held here sleep instead, and do other work before.
// Thread-safe; nothing is thrown but by the standard library's locking.
class CreatorGate {
public:
    explicit CreatorGate(unsigned limit);

    CreatorGate(const CreatorGate&) = delete;
    CreatorGate& operator=(const CreatorGate&) = delete;

    // Holds one place from construction (which waits for one to be free) to destruction.
    class Pass {
    public:
        explicit Pass(CreatorGate& gate);
        ~Pass();

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        CreatorGate& gate;
    };

private:
    std::mutex mutex;
    std::condition_variable freed;
    unsigned free;  // guarded by mutex
};
