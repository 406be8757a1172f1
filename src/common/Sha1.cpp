/*
 * Hashes bytes in a single OpenSSL call and returns the digest as hexadecimal text.
 */
#include "common/Sha1.h"

#include <openssl/evp.h>

#include "common/Exception.h"
#include "common/Hex.h"

std::string Sha1Hex(std::string_view bytes) {
    // Sized for OpenSSL's largest digest; size receives the length actually written.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
        throw Exception("SHA-1 digest failed");
    }
    return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}
