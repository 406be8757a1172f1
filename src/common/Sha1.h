#pragma once

#include <string>
#include <string_view>

// The SHA-1 digest of bytes, as 20 raw bytes. A pure function.
std::string Sha1(std::string_view bytes);
