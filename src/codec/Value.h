#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/Arena.h"
#include "codec/DocumentBytes.h"

// The decoded form of a bencoded or pickled file: null, bool, integer, double, byte string, list
// and dictionary. A Value is a 24-byte header; a string's bytes, a list's elements and a
// dictionary's members live in the Document it came from (the input bytes or the document's
// arena), so a Value and every view taken from it are valid exactly as long as its Document.
// Values are immutable once decoded and may be read from any number of threads at once.
//
// Dictionaries hold their members sorted by key (bytes compared unsigned), so Find is a binary
// search: a 10,000-entry "torrents.fastresume" is looked up once per torrent. Of members with the
// same key the decoder keeps one (which one is the decoder's rule). Members are visited in key
// order, not in the order of the file.
//
// Bencoded values also know their original bytes (Raw): an "info" dictionary can be hashed and
// written back exactly as read, canonical or not. Pickled values have no such bytes; objects the
// pickle shares (its memo) are shared here too: two references are two headers of one list.
//
// Why not a library. RapidJSON (Debian's rapidjson-dev) was measured for this: its pool
// allocator builds an object of 10,000 members as fast as this arena (1.3 ms either), but its
// FindMember is a linear scan: looking up each of the 10,000 ids took 0.24-0.32 s, against
// 0.0024-0.0029 s for this binary search. It also keeps no span of the bytes a value was
// decoded from, which hashing "info" needs. libtorrent's bdecode_node has both, but would make
// libtorrent a dependency of a tool that only reads its files; jsoncpp keeps a map node per
// member and element, which made decoding several times slower than Python's.
struct Member;

class Value {
public:
    enum class Kind : std::uint8_t {
        Null,    // pickle's None
        Bool,    // pickle's True and False
        Int,     // signed 64-bit
        BigInt,  // a bencoded integer beyond 64 bits: Digits() holds its text
        Double,
        Bytes,  // any bytes, NUL included (pickle str as UTF-8)
        List,   // bencode list; pickle list, tuple, set and frozenset
        Dict,   // bencode dictionary; pickle dict and an instance's state
    };

    Value() = default;  // null

    Kind GetKind() const { return kind; }
    bool IsNull() const { return kind == Kind::Null; }
    bool IsBool() const { return kind == Kind::Bool; }
    bool IsInt() const { return kind == Kind::Int; }
    bool IsDouble() const { return kind == Kind::Double; }
    bool IsBytes() const { return kind == Kind::Bytes; }
    bool IsList() const { return kind == Kind::List; }
    bool IsDict() const { return kind == Kind::Dict; }

    // The payload, valid for the value's own kind only (the caller checks the kind first).
    bool AsBool() const { return payload.integer != 0; }
    std::int64_t AsInt() const { return payload.integer; }
    double AsDouble() const { return payload.real; }
    std::string_view AsBytes() const { return {payload.bytes, size}; }
    std::string_view Digits() const { return {payload.bytes, size}; }  // of a BigInt

    // Elements of a list or members of a dictionary (0 for other kinds).
    std::size_t Size() const { return kind == Kind::List || kind == Kind::Dict ? size : 0; }
    const Value* begin() const { return IsList() ? payload.elements : nullptr; }
    const Value* end() const { return IsList() ? payload.elements + size : nullptr; }
    const Value& operator[](std::size_t index) const { return payload.elements[index]; }
    const Member* MembersBegin() const { return IsDict() ? payload.members : nullptr; }
    inline const Member* MembersEnd() const;

    // The member's value, or nullptr when this is not a dictionary or has no such key.
    const Value* Find(std::string_view key) const;

    // The bytes this value was decoded from (bencode only; empty for pickled values).
    std::string_view Raw() const;

    // Building, for the decoders.
    static Value Null() { return Value(); }
    static Value Bool(bool value);
    static Value Int(std::int64_t value);
    static Value BigInt(std::string_view digits);
    static Value Double(double value);
    static Value Bytes(std::string_view bytes);
    static Value List(const Value* elements, std::uint32_t count);
    static Value Dict(const Member* members, std::uint32_t count);
    // Where the value's bytes begin. A bencoded list or dictionary keeps the length of its
    // bytes in the eight bytes before its array (see BencodeDecoder.cpp), which therefore always
    // exists. The pickle decoder marks values under construction here and clears the mark.
    void SetRaw(const char* begin) { raw = begin; }
    const char* RawBegin() const { return raw; }

private:
    explicit Value(Kind kind) : kind(kind) {}

    Kind kind = Kind::Null;
    std::uint32_t size = 0;
    union {
        std::int64_t integer;
        double real;
        const char* bytes;
        const Value* elements;
        const Member* members;
    } payload{0};
    const char* raw = nullptr;
};

struct Member {
    std::string_view key;
    Value value;
};

inline const Member* Value::MembersEnd() const {
    return IsDict() ? payload.members + size : nullptr;
}

// A decoded file: its root value, the arena its nodes live in and, when the document owns them,
// the input bytes its strings point into. Move-only; destroying it frees everything at once.
class Document {
public:
    Document() = default;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    const Value& Root() const { return root; }

    // For the decoders.
    Arena& GetArena() { return *arena; }
    void SetRoot(const Value& value) { root = value; }
    // Takes the input, whose bytes the values will point into; returns the kept view of them.
    std::string_view Own(std::string input);
    std::string_view Own(std::shared_ptr<const DocumentBytes> input);

    // Hands part of the input, which the caller will not read again soon, back to the system
    // when the input can do that (see DocumentBytes::Release). Thread-safe.
    void Release(std::string_view part) const;

private:
    std::unique_ptr<std::string> owned;           // made by Own
    std::shared_ptr<const DocumentBytes> shared;  // made by Own
    std::unique_ptr<Arena> arena = std::make_unique<Arena>();
    Value root = Value::Null();
};
