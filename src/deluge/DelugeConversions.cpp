#include "deluge/DelugeConversions.h"

#include <cmath>

#include "libtorrent/FilePriority.h"
#include "model/BoxPriority.h"

Box::Limit ToSpeedLimit(double kibPerSecond) {
    Box::Limit limit;
    // Zero, negative numbers and NaN all fail this test and leave the limit at its defaults.
    if (kibPerSecond > 0) {
        limit.mode = Box::LimitMode::Enabled;
        limit.value = std::round(kibPerSecond * 1024);
    }
    return limit;
}

void ApplyFilePriority(std::int32_t delugePriority, int pickleProtocol, Box::FileInfo& file) {
    if (pickleProtocol >= 2) {
        ApplyLibtorrentFilePriority(delugePriority, file);
        return;
    }
    // Deluge 1.x: 1 normal and libtorrent 0.16's top, 7, the highest: the upper half of a range
    // symmetric around 1.
    file.doNotDownload = delugePriority == 0;
    file.priority =
        delugePriority <= 0 ? kNormalPriority : ToBoxPriority(delugePriority - 1, -6, 6);
}
