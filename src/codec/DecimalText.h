#pragma once

#include <cstdint>
#include <string>

// Converts text as strtoll does in base 10: leading white space skipped, optional sign, digits up
// to the first other byte, the rest ignored; no digits give 0; values beyond the signed 64-bit
// range give the nearest limit. Returns false only when the result is 0 and strtoll reported an
// error through errno. Stops at an embedded NUL byte, as strtoll does.
bool ParseDecimal(const std::string& text, std::int64_t& result);
