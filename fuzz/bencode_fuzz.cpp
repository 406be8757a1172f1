// Decodes the input as bencoding, from a stream that throws at the end of the data (as file
// streams do) and from one that does not (as the in-memory fast-resume entries do). Whatever
// decodes and encodes again must decode to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "codec/BencodeCodec.h"

namespace {

void DecodeAndRoundTrip(const std::string& bytes, bool throwing) {
    BencodeCodec codec;
    Json::Value value;
    try {
        std::istringstream stream(bytes, std::ios_base::binary);
        if (throwing) {
            stream.exceptions(std::ios_base::failbit | std::ios_base::badbit);
        }
        codec.Decode(stream, value);
    } catch (const std::exception&) {
        return;
    }
    std::ostringstream encoded(std::ios_base::binary);
    try {
        codec.Encode(encoded, value);
    } catch (const std::exception&) {
        return;  // null (from a byte that starts no value) cannot be encoded
    }
    std::istringstream again(encoded.str(), std::ios_base::binary);
    Json::Value decodedAgain;
    codec.Decode(again, decodedAgain);
    if (decodedAgain != value) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    DecodeAndRoundTrip(bytes, true);
    DecodeAndRoundTrip(bytes, false);
    return 0;
}
