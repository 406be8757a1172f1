#pragma once

#include <string>
#include <string_view>

// text as it may appear inside one line of a message: every control byte (NUL, line breaks and
// the rest below 0x20) shown as \xNN with upper-case hexadecimal digits, all else unchanged.
std::string Printable(const std::string& text);
// The same, appended to out.
void AppendPrintable(std::string& out, std::string_view text);
