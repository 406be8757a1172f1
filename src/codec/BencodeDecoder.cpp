/*
 * Decodes bencoding in one forward pass: a recursive-descent parser moves a cursor over the input
 * and builds a Value for what it finds. Strings and big integers stay views into the input, while
 * list elements and dictionary members gather on two scratch stacks and are copied to the
 * document's arena when their container closes. The input must therefore be in its final place
 * before parsing begins, kept either by the document or by the caller. A fault throws DecodeError
 * from wherever it is met.
 */
#include "codec/BencodeDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "codec/DecodeError.h"

namespace {

// libtorrent's defaults: lt::bdecode refuses a hundredth nested container and a 2,000,001st item.
constexpr int kMaxDepth = 99;
constexpr std::uint64_t kMaxItems = 2000000;

std::string Hex2(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class Parser {
public:
    // elements and members are the caller's scratch, empty, kept from one decode to the next.
    Parser(std::string_view input, Arena& arena, std::vector<Value>& elements,
           std::vector<Member>& members)
        : begin(input.data()),
          p(input.data()),
          end(input.data() + input.size()),
          arena(arena),
          elements(elements),
          members(members) {}

    Value Parse() { return ParseValue(0); }

private:
    std::size_t Offset(const char* at) const { return static_cast<std::size_t>(at - begin); }

    [[noreturn]] void Fail(const std::string& reason) const { throw DecodeError(reason); }

    [[noreturn]] void FailAtEnd() const {
        Fail("data ends inside a value at offset " + std::to_string(Offset(end)));
    }

    // At the end of the input there is no byte to show, so the failure is reported as truncated
    // data instead.
    [[noreturn]] void FailNotDigit() const {
        if (p == end) {
            FailAtEnd();
        }
        Fail("byte " + Hex2(static_cast<unsigned char>(*p)) + " at offset " +
             std::to_string(Offset(p)) + " is not a digit");
    }

    // Counts over the whole document, not per container. "d1:ai1ee" comes to four: two for the
    // dictionary, one for the key and one for the integer.
    void Count(std::uint64_t items) {
        items_ += items;
        if (items_ > kMaxItems) {
            Fail("more than 2,000,000 values (libtorrent's limit) at offset " +
                 std::to_string(Offset(p)));
        }
    }

    static Value WithRaw(Value value, const char* start) {
        value.SetRaw(start);
        return value;
    }

    // Room for count items of T after the eight bytes in which a container's raw length is
    // kept (Value::Raw reads it there).
    template <typename T>
    T* AllocateContainer(std::size_t count) {
        static_assert(alignof(T) <= sizeof(std::uint64_t), "the length keeps T aligned");
        char* block = static_cast<char*>(
            arena.Allocate(sizeof(std::uint64_t) + sizeof(T) * count, alignof(std::uint64_t)));
        return reinterpret_cast<T*>(block + sizeof(std::uint64_t));
    }

    template <typename T>
    void SetRawLength(T* items, const char* start) const {
        // The cursor must already be past the closing 'e', which belongs to the raw bytes. The
        // length goes into the eight bytes AllocateContainer left before the items.
        const auto length = static_cast<std::uint64_t>(p - start);
        std::memcpy(reinterpret_cast<char*>(items) - sizeof length, &length, sizeof length);
    }

    // depth is the number of containers around this value: the root has 0, and the ninety-ninth
    // nested container opens at 98 and still passes. The cursor ends just after the value.
    Value ParseValue(int depth) {
        if (p == end) {
            FailAtEnd();
        }
        const char c = *p;
        if (IsDigit(c)) {
            Count(1);
            const char* start = p;
            return WithRaw(Value::Bytes(ParseString()), start);
        }
        if (c == 'i') {
            Count(1);
            return ParseInteger();
        }
        if (c == 'l' || c == 'd') {
            if (depth >= kMaxDepth) {
                Fail("lists and dictionaries nested deeper than 99 levels at offset " +
                     std::to_string(Offset(p)));
            }
            Count(2);
            return c == 'l' ? ParseList(depth + 1) : ParseDict(depth + 1);
        }
        Fail("byte " + Hex2(static_cast<unsigned char>(c)) + " at offset " +
             std::to_string(Offset(p)) + " starts no bencoded value");
    }

    std::string_view ParseString() {
        std::uint64_t length = 0;
        while (p != end && IsDigit(*p)) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            constexpr auto kLargest =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // Tests before multiplying, so length never wraps. With 922337203685477580 read so
            // far, a 7 is taken and gives the signed 64-bit maximum, while an 8 is refused.
            if (length > (kLargest - digit) / 10) {
                Fail("string length at offset " + std::to_string(Offset(p)) + " overflows");
            }
            length = length * 10 + digit;
            ++p;
        }
        if (p == end || *p != ':') {
            FailNotDigit();
        }
        ++p;
        // Compared with the bytes that remain, because adding a huge length to the cursor first
        // could overflow the pointer.
        if (length > static_cast<std::uint64_t>(end - p)) {
            Fail("string of " + std::to_string(length) + " bytes at offset " +
                 std::to_string(Offset(p)) + " runs past the end of the data");
        }
        const std::string_view bytes(p, static_cast<std::size_t>(length));
        p += length;
        return bytes;
    }

    Value ParseInteger() {
        const char* start = p++;
        const bool negative = p != end && *p == '-';
        p += negative ? 1 : 0;
        const char* digits = p;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        while (p != end && IsDigit(*p)) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            // Once set, overflow stays set. magnitude may then wrap, which unsigned arithmetic
            // allows, and the scan goes on so that the BigInt gets all its digits.
            overflow =
                overflow || magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
            magnitude = magnitude * 10 + digit;
            ++p;
        }
        // p == digits catches "ie" and "i-e", which have no digit at all.
        if (p == digits || p == end || *p != 'e') {
            FailNotDigit();
        }
        const std::uint64_t limit =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
            (negative ? 1 : 0);
        // Takes in the '-' just before digits and keeps leading zeros as they stand.
        const std::string_view text(digits - (negative ? 1 : 0),
                                    static_cast<std::size_t>(p - digits) + (negative ? 1 : 0));
        ++p;
        if (overflow || magnitude > limit) {
            return WithRaw(Value::BigInt(text), start);
        }
        // Negates in unsigned arithmetic, since the magnitude of the smallest value,
        // 9223372036854775808, does not fit a positive int64.
        const auto value = negative ? static_cast<std::int64_t>(0 - magnitude)
                                    : static_cast<std::int64_t>(magnitude);
        return WithRaw(Value::Int(value), start);
    }

    Value ParseList(int depth) {
        const char* start = p++;
        // This list's elements start here. A nested list pushes above them and shrinks back before
        // returning: in "li1eli2eee" the inner list starts at 1 and leaves the outer one's first
        // element alone. An index survives the vector growing, where an iterator would not.
        const std::size_t first = elements.size();
        while (true) {
            if (p == end) {
                FailAtEnd();
            }
            if (*p == 'e') {
                break;
            }
            Value element = ParseValue(depth);
            elements.push_back(element);
        }
        ++p;
        const auto count = static_cast<std::uint32_t>(elements.size() - first);
        Value* stored = AllocateContainer<Value>(count);
        std::copy(elements.begin() + static_cast<std::ptrdiff_t>(first), elements.end(), stored);
        elements.resize(first);
        SetRawLength(stored, start);
        return WithRaw(Value::List(stored, count), start);
    }

    Value ParseDict(int depth) {
        const char* start = p++;
        const std::size_t first = members.size();
        bool sorted = true;
        while (true) {
            if (p == end) {
                FailAtEnd();
            }
            if (*p == 'e') {
                break;
            }
            if (!IsDigit(*p)) {
                Fail("dictionary key at offset " + std::to_string(Offset(p)) + " is not a string");
            }
            Count(1);
            const std::string_view key = ParseString();
            // Strictly less, so a repeated key also clears the flag. members.back() is this
            // dictionary's previous member, because nested dictionaries have removed theirs by
            // now.
            sorted = sorted && (members.size() == first || members.back().key < key);
            Value value = ParseValue(depth);
            members.push_back(Member{key, value});
        }
        ++p;
        auto from = members.begin() + static_cast<std::ptrdiff_t>(first);
        if (!sorted) {
            // Stability matters: equal keys stay in input order and unique keeps the first of each
            // run. Keys b, a, b with values 1, 2, 3 become a: 2 and b: 1.
            std::stable_sort(from, members.end(),
                             [](const Member& a, const Member& b) { return a.key < b.key; });
            members.erase(
                std::unique(from, members.end(),
                            [](const Member& a, const Member& b) { return a.key == b.key; }),
                members.end());
            from = members.begin() + static_cast<std::ptrdiff_t>(first);
        }
        const auto count = static_cast<std::uint32_t>(members.end() - from);
        Member* stored = AllocateContainer<Member>(count);
        std::copy(from, members.end(), stored);
        members.resize(first);
        // Measured on the input, so the raw bytes still show the original key order and any
        // repeated members dropped above.
        SetRawLength(stored, start);
        return WithRaw(Value::Dict(stored, count), start);
    }

    const char* begin;
    const char* p;
    const char* end;
    Arena& arena;
    std::vector<Value>& elements;  // of the lists being parsed, innermost last
    std::vector<Member>& members;  // of the dictionaries being parsed, innermost last
    std::uint64_t items_ = 0;
};

void DecodeInto(Document& document, std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError("data of 4 GiB or more");
    }
    // Values take about as many bytes as small bencoding (a fast-resume entry) and far fewer
    // than large one, whose size is mostly strings (a metainfo's piece hashes).
    document.GetArena().SizeFirstBlock(std::min<std::size_t>(bytes.size(), 16 * 1024));
    // Each thread keeps its scratch from one decode to the next: a fast-resume file is decoded
    // again for every torrent.
    thread_local std::vector<Value> elements;
    thread_local std::vector<Member> members;
    // A decode that threw leaves its entries behind; clearing drops them but keeps the capacity
    // for reuse.
    elements.clear();
    members.clear();
    document.SetRoot(Parser(bytes, document.GetArena(), elements, members).Parse());
}

}  // namespace

Document DecodeBencodeView(std::string_view bytes) {
    Document document;
    DecodeInto(document, bytes);
    return document;
}

Document DecodeBencode(std::string bytes) {
    Document document;
    // The string moves into the document first and parsing runs on the view of the kept string, so
    // the values point at bytes that live as long as the document.
    DecodeInto(document, document.Own(std::move(bytes)));
    return document;
}

Document DecodeBencodeFile(std::shared_ptr<const DocumentBytes> bytes) {
    Document document;
    const std::string_view input = document.Own(std::move(bytes));
    DecodeInto(document, input);
    const Value& root = document.Root();
    if (root.IsDict()) {
        // The members are the document's own; only their key views change.
        auto* member = const_cast<Member*>(root.MembersBegin());
        for (; member != root.MembersEnd(); ++member) {
            // Copying reads the key from the input, so it has to come before Release. The text is
            // unchanged, hence the members stay sorted. Keys of nested dictionaries remain views
            // into the input.
            char* key = document.GetArena().Allocate<char>(member->key.size());
            std::copy(member->key.begin(), member->key.end(), key);
            member->key = std::string_view(key, member->key.size());
        }
    }
    document.Release(input);
    return document;
}

std::vector<RawMember> TopLevelMembers(std::string_view metainfo) {
    const Document document = DecodeBencodeView(metainfo);
    const Value& root = document.Root();
    if (!root.IsDict()) {
        throw DecodeError("the top-level value is not a dictionary");
    }
    std::vector<RawMember> result;
    result.reserve(root.Size());
    for (const Member* member = root.MembersBegin(); member != root.MembersEnd(); ++member) {
        // Both views point into metainfo, so they outlive the document. Raw() of a container reads
        // its length from the arena, so it must be called while the document still exists.
        result.push_back(RawMember{member->key, member->value.Raw()});
    }
    return result;
}
