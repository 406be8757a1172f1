/*
 * Draws a phase and its counters on one terminal line, from a ticker thread or from direct calls
 * of Tick. Workers raise atomic counters without the mutex, while phase changes and writes to the
 * descriptor hold it. The shown flag tells Clear whether there is a line to erase, so a phase that
 * was not drawn writes nothing.
 */
#include "pipeline/Progress.h"

#include <unistd.h>

#include <algorithm>

namespace {

const auto kRedrawEvery = std::chrono::milliseconds(200);
const auto kTerminalDelay = std::chrono::milliseconds(1000);
const char kClearLine[] = "\r\x1b[K";

}  // namespace

std::string GroupedDigits(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Goes from right to left, so the positions still to come stay valid: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::unique_ptr<Progress> Progress::ForTerminal(int fd) {
    return std::make_unique<Progress>(fd, isatty(fd) == 1, kTerminalDelay, true);
}

Progress::Progress(int fd, bool show, std::chrono::milliseconds delay, bool ticking)
    : fd(fd), show(show), delay(delay) {
    if (show && ticking) {
        ticker = std::thread([this] { Run(); });
    }
}

Progress::~Progress() {
    End();
    {
        // Set under the mutex and then notified, so the ticker leaves its wait early. It must be
        // joined: destroying a joinable std::thread terminates the program.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (ticker.joinable()) {
        ticker.join();
    }
}

void Progress::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, kRedrawEvery);
        // Tick locks the same mutex, which is not recursive, so it has to be free during the call.
        lock.unlock();
        Tick();
        lock.lock();
    }
}

void Progress::Begin(const std::string& name, std::vector<std::string> counters,
                     std::optional<std::uint64_t> total) {
    std::lock_guard<std::mutex> lock(mutex);
    Clear();
    phase = name;
    names = std::move(counters);
    // counts has kMostCounters slots; surplus names are dropped so that Tick does not read past
    // them.
    names.resize(std::min(names.size(), kMostCounters));
    outOf = total ? " / " + GroupedDigits(*total) : "";
    for (std::atomic<std::uint64_t>& count : counts) {
        count = 0;
    }
    started = std::chrono::steady_clock::now();
}

void Progress::End() {
    std::lock_guard<std::mutex> lock(mutex);
    Clear();
    phase.clear();
}

// print runs with the mutex held, so it must not call Begin, End, Tick or Interrupt, which would
// deadlock.
void Progress::Interrupt(const std::function<void()>& print) {
    std::lock_guard<std::mutex> lock(mutex);
    Clear();
    print();
}

void Progress::Tick() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!show || phase.empty() || std::chrono::steady_clock::now() - started < delay) {
        return;
    }
    std::string line = "\r" + phase + (names.empty() ? " ..." : ":");
    for (std::size_t i = 0; i < names.size(); ++i) {
        line += (i == 0 ? " " : ", ") + GroupedDigits(counts[i]) + outOf + " " + names[i];
    }
    // The escape sequence erases what a longer earlier line left to the right of this one.
    Write(line + "\x1b[K");
    shown = true;
}

void Progress::Clear() {
    if (shown) {
        Write(kClearLine);
        shown = false;
    }
}

void Progress::Write(const std::string& text) const {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t written = write(fd, text.data() + at, text.size() - at);
        if (written <= 0) {
            return;
        }
        at += static_cast<std::size_t>(written);
    }
}
