/*
 * Checks that seconds are accepted from 0 up to 2^32 - 1 and refused just past either end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/TimeRange.h"

namespace {

TEST(TimeRange, FromTheEpochToTheLastSecondOf32Bits) {
    // The low 32 bits of 2^40 are zero, so a check made after narrowing would take it for 0.
    const struct {
        std::int64_t seconds;
        bool inRange;
    } cases[] = {
        {0, true},
        {1797793746, true},
        {4294967295, true},  // 2106-02-07 06:28:15 UTC
        {4294967296, false},
        {std::int64_t{1} << 40, false},  // the year 36812
        {-1, false},
        {std::numeric_limits<std::int64_t>::min(), false},
        {std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTimeInRange(c.seconds), c.inRange) << c.seconds;
    }
}

}  // namespace
