/*
 * Turns the arguments of pickle opcodes into UTF-8 text and numbers. Both escape decoders run one
 * loop, DecodeEscapes, whose unicode flag decides which escapes count and whether a high byte is a
 * code point or just a byte. The helpers of that loop share a position that they move past
 * whatever they consume, so the loop never steps over an escape itself once a helper has taken it.
 * Code points end up in AppendUtf8, which refuses values above the Unicode range.
 */
#include "codec/PickleText.h"

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "codec/DecimalText.h"
#include "common/Exception.h"

namespace {

constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kHighSurrogateLast = 0xDBFF;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kLowSurrogateLast = 0xDFFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

[[noreturn]] void ThrowInvalidCodePoint() {
    throw Exception("Invalid unicode code point");
}

// strtol in base 16 over the next digits bytes of text, whatever they are.
std::uint32_t HexAt(std::string_view text, std::size_t& pos, std::size_t digits) {
    // The caller keeps pos within text, so the subtraction cannot wrap around.
    if (text.size() - pos < digits) {
        ThrowInvalidCodePoint();
    }
    // strtol needs a terminated string, which a view into the middle of the argument is not.
    const std::string part(text.substr(pos, digits));
    pos += digits;
    return static_cast<std::uint32_t>(std::strtol(part.c_str(), nullptr, 16));
}

// The code point escape after "\u" (4 digits) or "\U" (8 digits), a surrogate pair joined.
void AppendCodePoint(std::string_view text, std::size_t& pos, std::size_t digits,
                     std::string& out) {
    const std::uint32_t value = HexAt(text, pos, digits);
    // Anything but a high surrogate is complete by itself. A high one is only the first half of a
    // pair and needs a second escape.
    if (value < kHighSurrogateFirst || value > kHighSurrogateLast) {
        AppendUtf8(out, value);
        return;
    }
    // At the end of the text this compares an empty piece, which differs too, so a lone high
    // surrogate throws.
    if (text.compare(pos, 2, "\\u") != 0) {
        ThrowInvalidCodePoint();
    }
    pos += 2;
    const std::uint32_t low = HexAt(text, pos, 4);
    if (low < kLowSurrogateFirst || low > kLowSurrogateLast) {
        ThrowInvalidCodePoint();
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    AppendUtf8(out, 0x10000 + (value - kHighSurrogateFirst) * 0x400 + (low - kLowSurrogateFirst));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// "\x" with two hex digits, or "\" with one to three octal digits, as Python's loader reads a
// byte string's repr; pos is just after the backslash. False when neither is there.
bool AppendByteEscape(std::string_view text, std::size_t& pos, std::string& out) {
    // pos is at the x, so the second digit is at pos + 2 and must lie inside the text. With fewer
    // than two digits nothing is consumed, and the caller keeps the x as a plain character.
    if (text[pos] == 'x' && pos + 2 < text.size() && HexDigit(text[pos + 1]) >= 0 &&
        HexDigit(text[pos + 2]) >= 0) {
        out.push_back(static_cast<char>(HexDigit(text[pos + 1]) * 16 + HexDigit(text[pos + 2])));
        pos += 3;
        return true;
    }
    if (!IsOctal(text[pos])) {
        return false;
    }
    unsigned value = 0;
    // Stops after three digits even if more follow: \1234 is the byte 0123 and then the character
    // 4.
    for (std::size_t end = pos + 3; pos < end && pos < text.size() && IsOctal(text[pos]); ++pos) {
        value = value * 8 + static_cast<unsigned>(text[pos] - '0');
    }
    // Three octal digits can exceed a byte, and only the low eight bits are kept: \400 is 256 and
    // becomes 0.
    out.push_back(static_cast<char>(value & 0xFF));
    return true;
}

// A byte that stands for itself: in a UNICODE argument a byte 0x80 to 0xFF is a code point.
void AppendLiteral(char byte, bool unicode, std::string& out) {
    // Through unsigned char, since a plain char may be signed and would make bytes from 0x80 up
    // negative.
    const auto value = static_cast<unsigned char>(byte);
    if (unicode && value >= 0x80) {
        AppendUtf8(out, value);
    } else {
        out.push_back(byte);
    }
}

std::string DecodeEscapes(std::string_view text, bool unicode) {
    std::string out;
    // A first guess only: a raw byte from 0x80 up grows to two bytes in unicode mode.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char byte = text[pos++];
        // A backslash in last place has nothing to escape and is kept, which also ensures that
        // text[pos] below exists.
        if (byte != '\\' || pos == text.size()) {
            AppendLiteral(byte, unicode, out);
            continue;
        }
        switch (text[pos]) {
            case 'b':
                out.push_back('\b');
                ++pos;
                break;
            case 'f':
                out.push_back('\f');
                ++pos;
                break;
            case 'n':
                out.push_back('\n');
                ++pos;
                break;
            case 'r':
                out.push_back('\r');
                ++pos;
                break;
            case 't':
                out.push_back('\t');
                ++pos;
                break;
            case 'u':
                // pos moves past the letter before the call, because AppendCodePoint expects it at
                // the first digit.
                AppendCodePoint(text, ++pos, 4, out);
                break;
            default:
                if (unicode && text[pos] == 'U') {
                    AppendCodePoint(text, ++pos, 8, out);
                } else if (unicode || !AppendByteEscape(text, pos, out)) {
                    AppendLiteral(text[pos++], unicode, out);
                }
        }
    }
    return out;
}

}  // namespace

std::string DecodeStringEscapes(std::string_view text) {
    return DecodeEscapes(text, false);
}

std::string DecodeUnicodeEscapes(std::string_view text) {
    return DecodeEscapes(text, true);
}

// The lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3 A9, and
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c <= 0x7F) {
        out.push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= kLastCodePoint) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        ThrowInvalidCodePoint();
    }
}

std::int64_t PickleNumber(const std::string& text) {
    std::int64_t result = 0;
    if (!ParseDecimal(text, result)) {
        throw Exception("Number \"" + text + "\" is not valid");
    }
    return result;
}

double PickleFloat(const std::string& text) {
    // Made once, on the first call, and kept for the life of the process. Plain strtod follows the
    // current locale, and where that uses a decimal comma it would read 1.5 as 1.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t());
    return strtod_l(text.c_str(), nullptr, classic);
}

std::int64_t TwosComplement(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byteAt = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool negative = (byteAt(bytes.size() - 1) & 0x80) != 0;
    const unsigned char extension = negative ? 0xFF : 0x00;
    std::size_t length = bytes.size();
    // Strips sign padding before the length is judged: FF FF FF shrinks to FF, still -1. The byte
    // below must carry the same sign bit, or the value would change sign.
    while (length > 1 && byteAt(length - 1) == extension &&
           ((byteAt(length - 2) & 0x80) != 0) == negative) {
        --length;
    }
    // More than eight bytes are left only when the number does not fit in 64 bits, so its sign
    // picks the limit.
    if (length > sizeof(std::uint64_t)) {
        return negative ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    }
    // Starting from all ones extends the sign of a short negative number: the single byte FE
    // replaces the lowest byte and gives -2.
    std::uint64_t result = negative ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < length; ++i) {
        result &= ~(std::uint64_t{0xFF} << (8 * i));
        result |= std::uint64_t{byteAt(i)} << (8 * i);
    }
    return static_cast<std::int64_t>(result);
}

double BigEndianDouble(std::string_view bytes) {
    // Expects exactly eight bytes: 3F F0 and six zero bytes give 1.0. Fewer would land in the low
    // bits, and of more only the last eight would count.
    std::uint64_t bits = 0;
    for (const char byte : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(byte);
    }
    double result = 0;
    // Copying the bits reinterprets them without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
