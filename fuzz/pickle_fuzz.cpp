// Decodes the input as a pickle, from a stream that throws at the end of the data (as file
// streams do) and from one that does not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "codec/PickleCodec.h"

namespace {

void Decode(const std::string& bytes, bool throwing) {
    try {
        std::istringstream stream(bytes, std::ios_base::binary);
        if (throwing) {
            stream.exceptions(std::ios_base::failbit | std::ios_base::badbit);
        }
        Json::Value value;
        PickleCodec().Decode(stream, value);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Decode(bytes, true);
    Decode(bytes, false);
    return 0;
}
