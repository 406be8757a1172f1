#pragma once

#include <cstdint>

// Conversions between a client's file-priority range (shifted so that its normal priority is 0)
// and the Box scale, on which a range's width spans 40 units. Both round to nearest, halves away
// from zero, and never clamp. Pure functions.
std::int32_t ToBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
std::int32_t FromBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
