#include <malloc.h>

#include "app/CommandLine.h"

int main(int argc, char** argv) {
    // The workers build large buffers (bit fields of up to 128 MiB) one after another. glibc
    // raises its mmap threshold each time such a buffer is freed, after which the next ones come
    // from the worker's arena and stay there: a fixed threshold hands each back when it is freed
    // (measured: a quarter less peak memory with 15 workers).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return RunCommandLine(argc, argv);
}
