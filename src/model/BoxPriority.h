#pragma once

#include <cstdint>

// The Box scale of file priorities (Box::FileInfo::priority), for a file that is downloaded at
// all (doNotDownload says whether it is). 0 is the normal rank; kLowestPriority and
// kHighestPriority are the lowest and the highest rank a source offers, and its other ranks lie
// in between, spread evenly. A value beyond either end is kept as the source gave it and means
// at least as low, or as high. A target maps the range onto its own ranks.
constexpr std::int32_t kLowestPriority = -20;
constexpr std::int32_t kNormalPriority = 0;
constexpr std::int32_t kHighestPriority = 20;

// A rank on another scale to the Box scale and back. value is shifted so that the normal rank is
// 0, and minValue and maxValue, the lowest and highest rank shifted the same way, span the 40
// units from kLowestPriority to kHighestPriority: a range symmetric around its normal rank lands
// on them exactly. Both round to nearest, halves away from zero, and never clamp. Pure functions.
std::int32_t ToBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
std::int32_t FromBoxPriority(std::int32_t value, std::int32_t minValue, std::int32_t maxValue);
