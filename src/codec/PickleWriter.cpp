/*
 * Builds a pickle by appending opcodes to one string while values arrive in document order. A
 * value first passes BeforeValue, which refuses a second top-level value, and ends in AfterValue,
 * which counts it in the innermost open container or marks the output complete. The Begin methods
 * push a record with the offset of their MARK, and End uses the item count in that record to keep,
 * drop or replace the MARK and pick the closing opcode. Strings and classes draw memo indices from
 * the same counter, so the order of calls decides the numbering.
 */
#include "codec/PickleWriter.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/Exception.h"
#include "common/Printable.h"

namespace {

constexpr char kProto = '\x80';
constexpr char kStop = '.';
constexpr char kNone = 'N';
constexpr char kNewTrue = '\x88';
constexpr char kNewFalse = '\x89';
constexpr char kBinInt1 = 'K';
constexpr char kBinInt2 = 'M';
constexpr char kBinInt = 'J';
constexpr char kLong1 = '\x8a';
constexpr char kBinFloat = 'G';
constexpr char kBinUnicode = 'X';
constexpr char kShortBinBytes = 'C';
constexpr char kBinBytes = 'B';
constexpr char kEmptyList = ']';
constexpr char kEmptyDict = '}';
constexpr char kEmptyTuple = ')';
constexpr char kMark = '(';
constexpr char kAppend = 'a';
constexpr char kAppends = 'e';
constexpr char kSetItem = 's';
constexpr char kSetItems = 'u';
constexpr char kTuple = 't';
constexpr char kTuple1 = '\x85';  // TUPLE2 and TUPLE3 follow it
constexpr char kGlobal = 'c';
constexpr char kNewObj = '\x81';
constexpr char kBuild = 'b';
constexpr char kBinPut = 'q';
constexpr char kLongBinPut = 'r';
constexpr char kBinGet = 'h';
constexpr char kLongBinGet = 'j';

// Doubles as the "seen once" state in the string table; real indices count up from 0.
constexpr std::uint32_t kNotMemoized = std::numeric_limits<std::uint32_t>::max();

// Writes just the low width bytes and drops the rest, so a negative number cast to 64 bits still
// comes out as two's complement: -2 with width 4 gives fe ff ff ff.
void AppendLittleEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

// The length of the UTF-8 sequence at text[0] (1 to 4), or 0 when none begins there: no
// overlong forms, nothing beyond U+10FFFF. Surrogates pass, as Python's unpickler takes them.
std::size_t SequenceLength(std::string_view text) {
    // Reads text[0] unchecked, so the text must not be empty; the loop in IsStr guarantees that.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // range of the first continuation byte
    // c0 and c1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After e0, a second byte below a0 would encode something under U+0800, which fits in two
        // bytes.
        low = lead == 0xe0 ? 0xa0 : 0x80;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // The same rule for four bytes: f0 needs at least 90 to reach U+10000, and f4 90 would
        // already be U+110000, beyond the last code point.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size test must come first: a lead byte at the very end has no byte(1) to read.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// Steps over one whole sequence at a time and stops at the first bad one; empty text counts as
// str.
bool PickleWriter::IsStr(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = SequenceLength(bytes);
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

PickleWriter::PickleWriter() {
    out.push_back(kProto);
    out.push_back('\x02');
}

// Runs before a value's first opcode, so a refused value leaves the output as it was. Inside an
// open container nothing is refused.
void PickleWriter::BeforeValue() {
    if (open.empty() && complete) {
        throw std::logic_error("pickle: a second top-level value");
    }
}

void PickleWriter::AfterValue() {
    if (open.empty()) {
        complete = true;
    } else {
        // Dictionary keys and values count separately, so one pair makes two items.
        ++open.back().items;
    }
}

// Index 255 still takes one byte; 256 takes the long form with 00 01 00 00.
void PickleWriter::Memo(char shortForm, char longForm, std::uint32_t index) {
    if (index <= 0xff) {
        out.push_back(shortForm);
        out.push_back(static_cast<char>(index));
    } else {
        out.push_back(longForm);
        AppendLittleEndian(out, index, 4);
    }
}

void PickleWriter::AppendLength(std::size_t length) {
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("pickle: a string of 4 GiB or more");
    }
    AppendLittleEndian(out, length, 4);
}

PickleWriter& PickleWriter::None() {
    BeforeValue();
    out.push_back(kNone);
    AfterValue();
    return *this;
}

PickleWriter& PickleWriter::Bool(bool value) {
    BeforeValue();
    out.push_back(value ? kNewTrue : kNewFalse);
    AfterValue();
    return *this;
}

PickleWriter& PickleWriter::Int(std::int64_t value) {
    BeforeValue();
    // The one- and two-byte forms are unsigned, so 200 is a single byte c8, while -1 has to go to
    // the signed four-byte form.
    if (value >= 0 && value <= 0xff) {
        out.push_back(kBinInt1);
        AppendLittleEndian(out, static_cast<std::uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xffff) {
        out.push_back(kBinInt2);
        AppendLittleEndian(out, static_cast<std::uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min() &&
               value <= std::numeric_limits<std::int32_t>::max()) {
        out.push_back(kBinInt);
        AppendLittleEndian(out, static_cast<std::uint64_t>(value), 4);
    } else {
        // Two's complement, little-endian, without the bytes that only repeat the sign.
        const auto bits = static_cast<std::uint64_t>(value);
        int width = 8;
        // The top byte may go only if the sign bit of the byte below repeats it. 2^31 shrinks to
        // 00 00 00 80 00: the last 00 stays, since without it the 80 would make the number
        // negative. A value of -2^31-1 likewise keeps its final ff.
        while (width > 1) {
            const auto top = static_cast<unsigned char>(bits >> (8 * (width - 1)));
            const bool nextNegative = (bits >> (8 * (width - 1) - 1) & 1) != 0;
            if (top != (nextNegative ? 0xff : 0x00)) {
                break;
            }
            --width;
        }
        out.push_back(kLong1);
        out.push_back(static_cast<char>(width));
        AppendLittleEndian(out, bits, width);
    }
    AfterValue();
    return *this;
}

PickleWriter& PickleWriter::Float(double value) {
    BeforeValue();
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(kBinFloat);
    // BINFLOAT is big-endian, unlike the integers; shifting gives that order whatever the host's
    // own is. 1.0 becomes 3f f0 and six zero bytes.
    for (int i = 7; i >= 0; --i) {
        out.push_back(static_cast<char>(bits >> (8 * i) & 0xff));
    }
    AfterValue();
    return *this;
}

PickleWriter& PickleWriter::Str(std::string_view utf8) {
    // Checked before anything else so that a refusal touches neither the output nor the string
    // table.
    if (!IsStr(utf8)) {
        throw Exception("text is not UTF-8: \"" + Printable(std::string(utf8)) + "\"");
    }
    BeforeValue();
    // The table entry takes a string through three stages. The first writing stores the text and
    // the marker, the second writes the text again followed by a BINPUT, which memoizes the value
    // on top of the stack, and later ones write a BINGET alone.
    const auto [seen, isNew] = strings.try_emplace(std::string(utf8), kNotMemoized);
    if (!isNew && seen->second != kNotMemoized) {
        Memo(kBinGet, kLongBinGet, seen->second);
    } else {
        out.push_back(kBinUnicode);
        AppendLength(utf8.size());
        out.append(utf8);
        if (!isNew) {
            seen->second = nextMemo++;
            Memo(kBinPut, kLongBinPut, seen->second);
        }
    }
    AfterValue();
    return *this;
}

// Bytes are never memoized, so repeats are written in full. Lengths up to 255 fit the short form's
// single length byte.
PickleWriter& PickleWriter::Bytes(std::string_view bytes) {
    BeforeValue();
    if (bytes.size() <= 0xff) {
        out.push_back(kShortBinBytes);
        out.push_back(static_cast<char>(bytes.size()));
    } else {
        out.push_back(kBinBytes);
        AppendLength(bytes.size());
    }
    out.append(bytes);
    AfterValue();
    return *this;
}

// The empty list goes out before the MARK because APPENDS adds the items above the MARK to the
// list just below it.
PickleWriter& PickleWriter::BeginList() {
    BeforeValue();
    out.push_back(kEmptyList);
    out.push_back(kMark);
    open.push_back(Open{Container::List, out.size() - 1});
    return *this;
}

PickleWriter& PickleWriter::BeginTuple() {
    BeforeValue();
    // No empty object precedes this MARK: TUPLE builds the tuple from the items themselves.
    out.push_back(kMark);
    open.push_back(Open{Container::Tuple, out.size() - 1});
    return *this;
}

PickleWriter& PickleWriter::BeginDict() {
    BeforeValue();
    out.push_back(kEmptyDict);
    out.push_back(kMark);
    open.push_back(Open{Container::Dict, out.size() - 1});
    return *this;
}

PickleWriter& PickleWriter::BeginObject(std::string_view module, std::string_view name) {
    // GLOBAL ends module and name with a line break each, so one inside either would cut the name
    // short.
    if (module.find('\n') != std::string_view::npos || name.find('\n') != std::string_view::npos) {
        throw std::logic_error("pickle: a class name with a line break");
    }
    BeforeValue();
    std::string key(module);
    key += '\n';
    key += name;
    // The index is only proposed here; nextMemo advances below when the class is new, so a known
    // class uses up no number.
    const auto [known, isNew] = classes.try_emplace(key, nextMemo);
    if (isNew) {
        out.push_back(kGlobal);
        out += key;
        out.push_back('\n');
        Memo(kBinPut, kLongBinPut, nextMemo++);
    } else {
        Memo(kBinGet, kLongBinGet, known->second);
    }
    // NEWOBJ takes the class and an empty argument tuple and leaves the instance. The state
    // dictionary is then filled above it, and the BUILD written by End joins the two.
    out.push_back(kEmptyTuple);
    out.push_back(kNewObj);
    out.push_back(kEmptyDict);
    out.push_back(kMark);
    open.push_back(Open{Container::Object, out.size() - 1});
    return *this;
}

// The single-item opcodes work without a MARK, so the list [5] goes from ] ( K 05 to ] K 05 a,
// whereas two items keep the MARK and end in e. Erasing shifts the bytes behind it by one, but the
// offsets of the containers still open lie before it and stay valid.
void PickleWriter::CloseBatch(const Open& container, char one, char many) {
    const std::uint64_t single = container.kind == Container::List ? 1 : 2;
    if (container.items == 0) {
        out.erase(container.markAt, 1);
    } else if (container.items == single) {
        out.erase(container.markAt, 1);
        out.push_back(one);
    } else {
        out.push_back(many);
    }
}

PickleWriter& PickleWriter::End() {
    if (open.empty()) {
        throw std::logic_error("pickle: End without an open container");
    }
    const Open container = open.back();
    const bool keyed = container.kind == Container::Dict || container.kind == Container::Object;
    // Tested before the container is popped, so a failed End leaves it open.
    if (keyed && container.items % 2 != 0) {
        throw std::logic_error("pickle: End after a key without its value");
    }
    // Popped before AfterValue runs, so that the finished container counts as one item of its
    // parent, or completes the output if it has none.
    open.pop_back();
    switch (container.kind) {
        case Container::List:
            CloseBatch(container, kAppend, kAppends);
            break;
        case Container::Dict:
            CloseBatch(container, kSetItem, kSetItems);
            break;
        case Container::Object:
            CloseBatch(container, kSetItem, kSetItems);
            out.push_back(kBuild);
            break;
        case Container::Tuple:
            if (container.items == 0) {
                // With no items the MARK is the last byte, and overwriting it is enough.
                out[container.markAt] = kEmptyTuple;
            } else if (container.items <= 3) {
                out.erase(container.markAt, 1);
                // The three opcodes are consecutive: three items give 0x85 + 2 = 0x87.
                out.push_back(static_cast<char>(kTuple1 + container.items - 1));
            } else {
                out.push_back(kTuple);
            }
            break;
    }
    AfterValue();
    return *this;
}

// Recurses once per nesting level through the public methods, so it can also be called inside an
// open container. A list or dictionary reached by two references is written out twice, as only
// strings and classes are memoized.
PickleWriter& PickleWriter::Tree(const Value& value) {
    const auto text = [this](std::string_view bytes) -> PickleWriter& {
        return IsStr(bytes) ? Str(bytes) : Bytes(bytes);
    };
    switch (value.GetKind()) {
        case Value::Kind::Null:
            return None();
        case Value::Kind::Bool:
            return Bool(value.AsBool());
        case Value::Kind::Int:
            return Int(value.AsInt());
        case Value::Kind::BigInt:
            throw std::logic_error("pickle: an integer beyond 64 bits");
        case Value::Kind::Double:
            return Float(value.AsDouble());
        case Value::Kind::Bytes:
            return text(value.AsBytes());
        case Value::Kind::List:
            BeginList();
            for (const Value& element : value) {
                Tree(element);
            }
            return End();
        case Value::Kind::Dict:
            BeginDict();
            for (const Member* member = value.MembersBegin(); member != value.MembersEnd();
                 ++member) {
                // Str or bytes is chosen for each key on its own, so one dictionary may hold both
                // kinds.
                text(member->key);
                Tree(member->value);
            }
            return End();
    }
    return *this;
}

std::string PickleWriter::Finish() {
    if (!open.empty() || !complete) {
        throw std::logic_error("pickle: Finish before the value is complete");
    }
    out.push_back(kStop);
    // The text is moved out before the writer is replaced by a fresh one. The reset also empties
    // both memo tables, whose indices mean nothing in another pickle, and writes the next header.
    std::string result = std::move(out);
    *this = PickleWriter();
    return result;
}
