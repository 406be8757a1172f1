#pragma once

#include <optional>
#include <string>
#include <string_view>

// Hexadecimal text and the bytes it stands for.

// Two lower-case hexadecimal digits per byte.
std::string BytesToHex(std::string_view bytes);

// The bytes of hex (digits of either case, two per byte), or nothing when hex has an odd length
// or a character that is not a hexadecimal digit.
std::optional<std::string> HexToBytes(std::string_view hex);
