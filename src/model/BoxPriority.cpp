/*
 * Scales ranks linearly between a source's range and the Box range, in floating point until the
 * final rounding.
 */
#include "model/BoxPriority.h"

#include <cmath>

namespace {

constexpr double kBoxWidth = kHighestPriority - kLowestPriority;

}  // namespace

std::int32_t ToBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    const double width = static_cast<double>(maxValue - minValue);
    // maxValue must exceed minValue. On -3 to 3, rank 1 gives 40 / 6, rounded to 7; back, 7 * 6 /
    // 40 rounds to 1.
    return static_cast<std::int32_t>(std::round(value * kBoxWidth / width));
}

std::int32_t FromBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    const double width = static_cast<double>(maxValue - minValue);
    return static_cast<std::int32_t>(std::round(value * width / kBoxWidth));
}
