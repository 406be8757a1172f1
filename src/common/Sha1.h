#pragma once

#include <string>
#include <string_view>

// The SHA-1 digest of bytes as 40 lower-case hexadecimal digits (OpenSSL's libcrypto). Throws
// Exception only when the library fails, which it does not for valid input. Thread-safe.
std::string Sha1Hex(std::string_view bytes);
