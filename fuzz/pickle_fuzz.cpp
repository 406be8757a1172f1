// Decodes the input as a pickle and walks whatever it gives, every shared value as often as it is
// referred to (the expansion limit bounds the walk), looking every dictionary member up by key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"

namespace {

std::size_t Walk(const Value& value) {
    std::size_t visited = 1;
    if (value.IsList()) {
        for (const Value& element : value) visited += Walk(element);
    } else if (value.IsDict()) {
        for (const Member* m = value.MembersBegin(); m != value.MembersEnd(); ++m) {
            if (value.Find(m->key) != &m->value) {
                std::abort();
            }
            visited += Walk(m->value);
        }
    } else if (value.IsBytes()) {
        visited += value.AsBytes().empty() ? 0 : value.AsBytes().back() == '\0';
    }
    return visited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Document document =
            DecodePickle(std::string(reinterpret_cast<const char*>(data), size));
        Walk(document.Root());
    } catch (const DecodeError&) {
    }
    return 0;
}
