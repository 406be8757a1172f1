#include <malloc.h>

#include "app/CommandLine.h"

int main(int argc, char** argv) {
    // The workers free buffers of every size, from a few KiB to bit fields of up to 128 MiB, at
    // a high rate. Each buffer that goes back to the system (a large one unmapped, the top of an
    // arena trimmed and grown again) stops every other worker's CPU to flush its address
    // translations, which cost a fifth of the run. So buffers of up to 1 MiB stay in the arenas
    // and the arenas are not trimmed, and larger ones are still unmapped when freed: left to
    // glibc's moving threshold, they would stay in the arenas too, and the peak memory grow by a
    // quarter with 15 workers. Measured with bench/run.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    return RunCommandLine(argc, argv);
}
