#pragma once

#include <streambuf>

#include "pipeline/Progress.h"

// A stream buffer that passes every write on to another at once, each with the progress line
// cleared first (Progress::Interrupt) and flushed before the line may come back, so that the
// lines of a run and the progress line share a terminal without running into each other.
// Unbuffered itself; as thread-safe as the buffer it writes to, which, like progress, must
// outlive it.
class ProgressStreamBuf : public std::streambuf {
public:
    ProgressStreamBuf(std::streambuf& out, Progress& progress) : out(out), progress(progress) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    std::streambuf& out;
    Progress& progress;
};
