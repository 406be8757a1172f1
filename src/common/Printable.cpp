/*
 * Makes text fit for one line of a message; Printable is AppendPrintable on an empty string.
 */
#include "common/Printable.h"

#include <cstdio>

std::string Printable(const std::string& text) {
    std::string shown;
    AppendPrintable(shown, text);
    return shown;
}

void AppendPrintable(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            // Room for the backslash, the x, two digits and the terminating NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
}
