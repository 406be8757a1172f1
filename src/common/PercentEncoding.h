#pragma once

#include <string>
#include <string_view>

// Percent-encoding of URIs (RFC 3986). Pure functions, any thread.

// Every byte of text but the unreserved characters (A-Z, a-z, 0-9, '-', '.', '_', '~') as "%XY",
// upper-case hexadecimal: what JavaScript's decodeURIComponent and PercentDecoded read back.
std::string PercentEncoded(std::string_view text);

// "%XY" gives the byte XY (digits of either case); a '%' not followed by two hexadecimal digits
// stays as it is, and so does '+'.
std::string PercentDecoded(std::string_view text);
