/*
 * Repeats copy_file_range until the range is done, the kernel stops or an error occurs; a caller
 * tells the first two apart by copied, since both leave error at 0.
 */
#include "io/KernelCopy.h"

#include <unistd.h>

#include <cerrno>

namespace {

bool Refused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

KernelCopy CopyInKernel(const FileRange& range, int to) {
    KernelCopy result;
    // The kernel advances this variable instead of the descriptor's own position.
    auto offset = static_cast<off_t>(range.offset);
    while (result.copied < range.bytes.size()) {
        const ssize_t copied =
            copy_file_range(range.fd, &offset, to, nullptr, range.bytes.size() - result.copied, 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the source has ended; another turn would loop forever.
        if (copied <= 0) {
            result.error = copied < 0 && !Refused(errno) ? errno : 0;
            break;
        }
        result.copied += static_cast<std::uint64_t>(copied);
    }
    return result;
}
