#pragma once

#include <cstdint>

#include "io/FileRange.h"

// What CopyInKernel did: copied bytes of the range reached the file; error is the system's when
// copying failed, 0 when it was done or refused.
struct KernelCopy {
    std::uint64_t copied = 0;
    int error = 0;
};

// Appends range to the file open for writing as to, at to's position (which moves past it), by
// copy_file_range(2): page cache to page cache, never through this process's memory. Stops early
// without an error where the kernel will not copy (files on two file systems, a descriptor that
// is no regular file, a kernel without the call: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) or copies
// less than asked (the file shorter than the range): the rest is then the caller's to write from
// range.bytes. EINTR is retried. Safe from several threads on distinct descriptors.
KernelCopy CopyInKernel(const FileRange& range, int to);
