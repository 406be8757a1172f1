#pragma once

#include <cstdint>

// The Unix times a Box carries (addedTime, completedTime, lastActivityTime): 0, which also
// stands for "never", to 2^32 - 1, in the year 2106: the range every client's time fields hold.
// A source that reads a time outside it takes the torrent's record as damaged and skips the
// torrent, naming the field and the value.
constexpr std::int64_t kEarliestTime = 0;
constexpr std::int64_t kLatestTime = (std::int64_t{1} << 32) - 1;

constexpr bool IsTimeInRange(std::int64_t seconds) {
    return seconds >= kEarliestTime && seconds <= kLatestTime;
}
