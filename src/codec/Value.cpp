/*
 * Looks up, measures and builds decoded values, and keeps the input they point into. The builders
 * store pointers without copying, so what they are given must live as long as the Document. Own
 * has to come before decoding, since values point into the view it returns, and Raw answers only
 * for values whose start was set with SetRaw.
 */
#include "codec/Value.h"

#include <algorithm>
#include <cstring>
#include <utility>

const Value* Value::Find(std::string_view key) const {
    const Member* first = MembersBegin();
    const Member* last = MembersEnd();
    // Any kind but a dictionary gives two null pointers, an empty range, so the search ends at
    // last and the result is nullptr.
    const Member* found = std::lower_bound(
        first, last, key, [](const Member& member, std::string_view k) { return member.key < k; });
    return found != last && found->key == key ? &found->value : nullptr;
}

std::string_view Value::Raw() const {
    if (raw == nullptr) {
        return {};
    }
    switch (kind) {
        case Kind::Bytes:
            // The span includes the length prefix: in "4:spam" the text starts 2 bytes after raw,
            // so 2 + 4 gives 6.
            return {raw, static_cast<std::size_t>(payload.bytes + size - raw)};
        case Kind::Int:
        case Kind::BigInt: {
            const char* last = raw;  // the decoder saw the 'e' that ends it
            while (*last != 'e') ++last;
            return {raw, static_cast<std::size_t>(last - raw + 1)};
        }
        case Kind::List:
        case Kind::Dict: {
            std::uint64_t length = 0;
            std::memcpy(&length,
                        static_cast<const char*>(static_cast<const void*>(payload.elements)) -
                            sizeof length,
                        sizeof length);
            return {raw, static_cast<std::size_t>(length)};
        }
        default:
            return {};
    }
}

Value Value::Bool(bool value) {
    Value result(Kind::Bool);
    result.payload.integer = value ? 1 : 0;
    return result;
}

Value Value::Int(std::int64_t value) {
    Value result(Kind::Int);
    result.payload.integer = value;
    return result;
}

Value Value::BigInt(std::string_view digits) {
    Value result(Kind::BigInt);
    result.payload.bytes = digits.data();
    result.size = static_cast<std::uint32_t>(digits.size());
    return result;
}

Value Value::Double(double value) {
    Value result(Kind::Double);
    result.payload.real = value;
    return result;
}

Value Value::Bytes(std::string_view bytes) {
    Value result(Kind::Bytes);
    result.payload.bytes = bytes.data();
    result.size = static_cast<std::uint32_t>(bytes.size());
    return result;
}

Value Value::List(const Value* elements, std::uint32_t count) {
    Value result(Kind::List);
    result.payload.elements = elements;
    result.size = count;
    return result;
}

Value Value::Dict(const Member* members, std::uint32_t count) {
    Value result(Kind::Dict);
    result.payload.members = members;
    result.size = count;
    return result;
}

std::string_view Document::Own(std::string input) {
    // The string gets its own heap object because a short one keeps its characters inside itself:
    // moving the Document then moves only a pointer, and views stay valid.
    owned = std::make_unique<std::string>(std::move(input));
    return *owned;
}

std::string_view Document::Own(std::shared_ptr<const DocumentBytes> input) {
    shared = std::move(input);
    return shared->Bytes();
}

void Document::Release(std::string_view part) const {
    // Input owned as a string is kept whole; only shared input can be handed back.
    if (shared != nullptr) {
        shared->Release(part);
    }
}
