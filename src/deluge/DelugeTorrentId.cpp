/*
 * Tries the cheapest source first: a v2 hash the Box already has, then the v1 hash when there is
 * no metainfo to look into, and only then decodes the metainfo and hashes its info dictionary.
 */
#include "deluge/DelugeTorrentId.h"

#include <openssl/evp.h>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/Hex.h"

namespace {

constexpr unsigned kTruncatedBytes = 20;

// The raw "info" of a metainfo whose "meta version" is 2, or nothing.
std::string_view V2Info(const Document& metainfo) {
    const Value* info = metainfo.Root().Find("info");
    const Value* version = info != nullptr ? info->Find("meta version") : nullptr;
    if (version == nullptr || !version->IsInt() || version->AsInt() != 2) {
        return {};
    }
    return info->Raw();
}

}  // namespace

std::string DelugeTorrentId(const Box& box) {
    if (!box.infoHashV2.empty()) {
        // Each byte is two hex digits, so this keeps the first 40 characters.
        return box.infoHashV2.substr(0, 2 * kTruncatedBytes);
    }
    if (box.metainfo.empty()) {
        return box.infoHash;
    }
    std::string_view info;
    Document metainfo;
    try {
        metainfo = DecodeBencodeView(box.metainfo);
        info = V2Info(metainfo);
    } catch (const DecodeError&) {
        return box.infoHash;
    }
    // Empty means not v2, so the v1 hash stands.
    if (info.empty()) {
        return box.infoHash;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(info.data(), info.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw Exception("SHA-256 digest failed");
    }
    // SHA-256 gives 32 bytes; encoding only the first 20 yields the 40 digits.
    return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), kTruncatedBytes));
}
