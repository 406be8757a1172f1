#include "model/MagnetLink.h"

#include <string_view>

namespace {

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string PercentEncoded(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (IsUnreserved(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace

std::string FormatMagnetLink(const MagnetUri& magnet) {
    std::string text = "magnet:?xt=urn:btih:" + magnet.infoHash;
    if (!magnet.name.empty()) {
        text += "&dn=" + PercentEncoded(magnet.name);
    }
    for (const std::string& tracker : magnet.trackers) {
        text += "&tr=" + PercentEncoded(tracker);
    }
    return text;
}
