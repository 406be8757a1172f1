#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// How far a long run is, on one line of a terminal updated in place: the phase and its counters,
// "Moving torrents: 45,210 read, 45,100 checked, 45,000 written", each counter out of the
// phase's total when it has one, "Moving torrents: 45,210 / 100,000 read, ...", or the phase
// alone, "Committing ...". A phase that ends within the delay shows nothing; a longer one is drawn
// from then on, a few times a second, and its line is cleared when it ends. Nothing at all is
// written when the descriptor is no terminal.
//
// Add is thread-safe and lock-free, for the workers; Begin, End, Interrupt and Tick are
// thread-safe. The descriptor must stay open while the object lives. Write errors are ignored:
// progress is a courtesy.
class Progress {
public:
    // Draws on fd when fd is a terminal (isatty), after a phase has lasted a second, from a
    // thread of its own.
    static std::unique_ptr<Progress> ForTerminal(int fd);

    // For tests: draws on fd whatever it is, once a phase has lasted delay, with a thread of its
    // own only when ticking (else only when Tick is called).
    Progress(int fd, bool show, std::chrono::milliseconds delay, bool ticking);
    ~Progress();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    static constexpr std::size_t kMostCounters = 4;

    // Starts phase (ending the one before) with counters named by counters (at most
    // kMostCounters), each from 0 and, with a total, shown out of it.
    void Begin(const std::string& phase, std::vector<std::string> counters = {},
               std::optional<std::uint64_t> total = std::nullopt);
    // Adds count to the counter of that index.
    void Add(std::size_t counter, std::uint64_t count = 1) {
        counts[counter].fetch_add(count, std::memory_order_relaxed);
    }
    void End();

    // Runs print with the line cleared, so that what print writes to the same terminal does not
    // land inside it; the line comes back at the next draw.
    void Interrupt(const std::function<void()>& print);

    // Draws the line now if the phase has lasted the delay.
    void Tick();

private:
    void Run();
    void Clear();  // with the mutex held
    void Write(const std::string& text) const;

    const int fd;
    const bool show;
    const std::chrono::milliseconds delay;
    std::atomic<std::uint64_t> counts[kMostCounters]{};
    std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    std::string phase;               // empty between phases
    std::vector<std::string> names;  // of the counters
    std::string outOf;               // " / <total>", or "" without one
    std::chrono::steady_clock::time_point started;
    bool shown = false;  // the line is on the terminal now
    bool stopping = false;
    std::thread ticker;
};

// count with a ',' between groups of three digits: "45,210".
std::string GroupedDigits(std::uint64_t count);
