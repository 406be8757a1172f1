/*
 * Splits a magnet link into its parts in one pass over the query. ParseMagnetUri cuts off one
 * parameter at a time, decodes its value and hands an "xt" to InfoHash, which accepts hex or
 * base32 and brings both to the same hex form. A hash that does not fit yields nothing there, and
 * only the end of the parse turns a missing hash into an exception.
 */
#include "model/MagnetUri.h"

#include <cctype>
#include <optional>

#include "common/Exception.h"
#include "common/Hex.h"
#include "common/PercentEncoding.h"

namespace {

const std::string_view kScheme = "magnet:?";
const std::string_view kBtih = "urn:btih:";

// RFC 4648 base32 (A-Z, 2-7, either case) of a 20-byte hash, as 40 hex digits.
std::optional<std::string> Base32Hash(std::string_view text) {
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int digit = -1;
        if (upper >= 'A' && upper <= 'Z') digit = upper - 'A';
        if (upper >= '2' && upper <= '7') digit = upper - '2' + 26;
        if (digit < 0) return std::nullopt;
        // Bits shifted out at the top were already written out, so the unsigned overflow is
        // harmless. "BA" gives 1, then 32 with 10 bits held: the byte is 32 >> 2 = 8, and 2 bits
        // remain.
        buffer = (buffer << 5) | static_cast<unsigned>(digit);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The caller passes 32 characters, 160 bits, so no bits are left over.
    return BytesToHex(bytes);
}

std::optional<std::string> InfoHash(std::string_view value) {
    if (value.size() < kBtih.size() || value.substr(0, kBtih.size()) != kBtih) {
        return std::nullopt;
    }
    const std::string_view hash = value.substr(kBtih.size());
    if (hash.size() == 40) {
        const std::optional<std::string> bytes = HexToBytes(hash);
        // Going through bytes rejects non-hex digits and evens out letter case.
        return bytes ? std::optional<std::string>(BytesToHex(*bytes)) : std::nullopt;
    }
    return hash.size() == 32 ? Base32Hash(hash) : std::nullopt;
}

}  // namespace

MagnetUri ParseMagnetUri(std::string_view uri) {
    if (uri.substr(0, kScheme.size()) != kScheme) {
        throw Exception("not a magnet link");
    }
    MagnetUri magnet;
    std::string_view rest = uri.substr(kScheme.size());
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        // Without a further '&' the rest becomes empty, which ends the loop.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = parameter.substr(0, equals);
        const std::string value = PercentDecoded(parameter.substr(equals + 1));
        // An "xt" of another kind leaves infoHash empty, so a later one still gets its turn.
        if (key == "xt" && magnet.infoHash.empty()) {
            magnet.infoHash = InfoHash(value).value_or("");
        } else if (key == "dn") {
            // With several "dn" the last one wins.
            magnet.name = value;
        } else if (key == "tr") {
            magnet.trackers.push_back(value);
        }
    }
    if (magnet.infoHash.empty()) {
        throw Exception("magnet link has no xt=urn:btih: info-hash");
    }
    return magnet;
}
