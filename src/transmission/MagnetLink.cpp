/*
 * Converts between magnet link text and its parts. ParseMagnetLink cuts the text after the prefix
 * into parameters at "&", splits each at its first "=", decodes the value and keeps the keys it
 * knows. InfoHash turns a hex or base32 topic into one hex form, so callers see a single spelling.
 * FormatMagnetLink goes the other way and encodes the name and the trackers.
 */
#include "transmission/MagnetLink.h"

#include <cstddef>
#include <cstdint>

#include "common/Hex.h"

namespace {

const std::string_view kPrefix = "magnet:?";
const std::string_view kHashPrefix = "urn:btih:";

// "%XY" becomes the byte 0xXY; a "%" without two hex digits stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::optional<std::string> byte =
            text[i] == '%' ? HexToBytes(text.substr(i + 1, 2)) : std::nullopt;
        // A "%" at the very end gives an empty substr, which is allowed, and the size check
        // accepts nothing but one whole byte. "%41" becomes "A" and skips its two digits.
        if (byte && byte->size() == 1) {
            out += *byte;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PercentEncoded(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 0x7F too: 0xC3
        // becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

// RFC 4648 base32 (upper or lower case) of exactly 32 characters: 20 bytes.
std::optional<std::string> Base32Bytes(std::string_view text) {
    if (text.size() != 32) {
        return std::nullopt;
    }
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        }
        if (value < 0) {
            return std::nullopt;
        }
        // Old bits may run off the top of buffer, since only the lowest ones are still due. For
        // "MF", 12 and 5 make 389 in 10 bits; shifting by 2 yields byte 97 and leaves 2 bits for
        // the next.
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<std::string> InfoHash(std::string_view topic) {
    if (topic.substr(0, kHashPrefix.size()) != kHashPrefix) {
        return std::nullopt;
    }
    topic.remove_prefix(kHashPrefix.size());
    // 40 characters are read as hex; any other length goes to Base32Bytes, which refuses all but
    // 32.
    std::optional<std::string> bytes = topic.size() == 40 ? HexToBytes(topic) : Base32Bytes(topic);
    if (!bytes) {
        return std::nullopt;
    }
    return BytesToHex(*bytes);
}

}  // namespace

std::optional<MagnetLink> ParseMagnetLink(std::string_view text) {
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    text.remove_prefix(kPrefix.size());
    MagnetLink link;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view parameter = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = parameter.substr(0, equals);
        // Decoding after the split keeps an encoded separator in the value: "dn=a%26b" gives
        // "a&b".
        const std::string value = PercentDecoded(parameter.substr(equals + 1));
        // An "xt" without a usable hash leaves infoHash empty, so a later one is still tried; the
        // first usable hash wins.
        if (key == "xt" && link.infoHash.empty()) {
            link.infoHash = InfoHash(value).value_or("");
        } else if (key == "dn") {
            link.name = value;
        } else if (key == "tr" || key.substr(0, 3) == "tr.") {
            link.trackers.push_back(value);
        }
    }
    if (link.infoHash.empty()) {
        return std::nullopt;
    }
    return link;
}

std::string FormatMagnetLink(const MagnetLink& link) {
    // infoHash is inserted without encoding, so it must already be in the hex form that
    // ParseMagnetLink yields.
    std::string text = std::string(kPrefix) + "xt=" + std::string(kHashPrefix) + link.infoHash;
    if (!link.name.empty()) {
        text += "&dn=" + PercentEncoded(link.name);
    }
    for (const std::string& tracker : link.trackers) {
        text += "&tr=" + PercentEncoded(tracker);
    }
    return text;
}
