/*
 * Converts between libtorrent's file priorities and a Box's flag and priority.
 */
#include "libtorrent/FilePriority.h"

#include <algorithm>

#include "model/BoxPriority.h"

namespace {

// 1..7 shifted around the default: -3..3.
constexpr std::int32_t kDefault = 4;
constexpr std::int32_t kLow = 1;
constexpr std::int32_t kTop = 7;

}  // namespace

void ApplyLibtorrentFilePriority(std::int32_t priority, Box::FileInfo& file) {
    file.doNotDownload = priority == 0;
    // 0 gets the normal priority too, so only doNotDownload marks the file as unwanted.
    file.priority = priority <= 0
                        ? kNormalPriority
                        : ToBoxPriority(priority - kDefault, kLow - kDefault, kTop - kDefault);
}

std::int32_t LibtorrentFilePriority(const Box::FileInfo& file) {
    if (file.doNotDownload) {
        return 0;
    }
    // Without the lower bound a wanted file could come out as 0, not downloaded.
    return std::clamp(FromBoxPriority(file.priority, kLow - kDefault, kTop - kDefault) + kDefault,
                      kLow, kTop);
}
