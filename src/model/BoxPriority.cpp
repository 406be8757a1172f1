/*
 * Scales by 40 over the range's width: from -4 to 3 the width is 7, so 1 becomes 5.71, rounded to
 * 6, and 6 returns as 1.05, rounded to 1.
 */
#include "model/BoxPriority.h"

#include <cmath>

std::int32_t ToBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    const double width = static_cast<double>(maxValue - minValue);
    return static_cast<std::int32_t>(std::round(value * 1.0 * 40.0 / width));
}

std::int32_t FromBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue) {
    const double width = static_cast<double>(maxValue - minValue);
    return static_cast<std::int32_t>(std::round(value * 1.0 * width / 40.0));
}
