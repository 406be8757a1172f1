/*
 * Sums file lengths without wrapping around.
 */
#include "model/Payload.h"

#include <algorithm>
#include <limits>

std::uint64_t PayloadBytes(const std::vector<Box::FileInfo>& files) {
    std::uint64_t total = 0;
    for (const Box::FileInfo& file : files) {
        // Adds at most the room left: at 5 below the maximum, a length of 9 adds 5.
        total += std::min(file.length, std::numeric_limits<std::uint64_t>::max() - total);
    }
    return total;
}
