#include "codec/PickleDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/DecodeError.h"
#include "codec/PickleText.h"

namespace {

constexpr int kMaxDepth = 1024;
// Walking the result may visit at most this many values per input byte, plus the allowance.
constexpr std::uint64_t kValuesPerInputByte = 16;
constexpr std::uint64_t kValueAllowance = std::uint64_t{1} << 20;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max() / 4;
// The newest pickle protocol that Python writes and this decoder reads.
constexpr unsigned kHighestProtocol = 5;
// Memo indices below this many per input byte (plus the slack) live in a vector; others, which
// only odd data uses, in a map.
constexpr std::uint64_t kMemoSlotsPerInputByte = 2;
constexpr std::uint64_t kMemoSlack = 1024;

std::string Hex2(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

struct Builder;

// A list, dict or instance as the pickle builds it. Its elements (Value) or members (Member)
// are one array. A container that gets all its contents at once, as Python's pickler writes
// protocol 2, gets an array of exactly that size in the document's arena, which becomes its
// final array as it is; so does a dict that gets its members one by one, as protocol 0 writes
// them, when an earlier dict with the same first key (the same memoised string) had as many:
// its array is that size from the first member on. One that outgrows its array grows by doubling
// in the machine's scratch arena and is copied to the document's at the end. The memo and every
// other reference see what is added later.
struct Builder {
    explicit Builder(Value::Kind kind) : kind(kind) {}

    Value::Kind kind;  // List or Dict; an instance is a Dict
    void* items = nullptr;
    std::uint64_t count = 0;  // elements or members
    std::uint64_t capacity = 0;
    bool grown = false;  // items are in the machine's scratch arena, not yet in the document's
    const char* firstKey = nullptr;  // of a dict: where its first key's text is
    const Value* state = nullptr;    // an instance's state, set by BUILD: the object stands for it
    // The finished value, once made at STOP.
    unsigned char visit = 0;  // 0 not yet, 1 being made (met again: a cycle), 2 made
    Value made;
    std::uint64_t weight = 0;  // values a walk of made visits
};

// While the machine runs, a null Value whose raw-bytes pointer is set (pickled values have no
// raw bytes) stands for a container still being built, pointing to its Builder, or for a mark,
// pointing to kMarkByte. Make replaces every such value by the container's finished value.
const char kMarkByte = 0;

Builder* BuilderOf(const Value& value) {
    const char* tag = value.RawBegin();
    return value.IsNull() && tag != nullptr && tag != &kMarkByte
               ? reinterpret_cast<Builder*>(const_cast<char*>(tag))
               : nullptr;
}

bool IsMark(const Value& value) {
    return value.IsNull() && value.RawBegin() == &kMarkByte;
}

Value Tagged(const void* pointer) {
    Value value;
    value.SetRaw(static_cast<const char*>(pointer));
    return value;
}

class Machine;
using Handler = void (*)(Machine&, unsigned char);

struct OpcodeEntry {
    unsigned char byte;
    const char* name;
    Handler handler;
};

class Machine {
public:
    Machine(std::string_view input, Arena& arena)
        : begin(input.data()), p(input.data()), end(input.data() + input.size()), arena(arena) {
        // Real pickles memoize a value every few dozen bytes; memory is only reserved here, it
        // is used as the memo fills.
        memo.reserve(input.size() / 32);
        stack.reserve(256);
    }

    Value Run() {
        if (p == end) {
            throw DecodeError("empty, not a pickle");
        }
        if (Find(static_cast<unsigned char>(*p)) == nullptr) {
            throw DecodeError("not a pickle: it starts with byte " +
                              Hex2(static_cast<unsigned char>(*p)));
        }
        while (!done) {
            if (p == end) {
                Fail("pickle data ends at offset " + std::to_string(end - begin) +
                     " before its STOP");
            }
            opcodeAt = p;
            const auto opcode = static_cast<unsigned char>(*p++);
            const OpcodeEntry* entry = Find(opcode);
            if (entry == nullptr) {
                throw DecodeError("unsupported pickle opcode " + Hex2(opcode) + " at offset " +
                                  std::to_string(opcodeAt - begin));
            }
            try {
                entry->handler(*this, opcode);
            } catch (const DecodeError&) {
                // What fails at its first opcode was no pickle at all.
                if (opcodeAt == begin && opcode != 0x80) {
                    throw DecodeError("not a pickle: it starts with byte " + Hex2(opcode));
                }
                throw;
            } catch (const Exception& error) {
                Fail(std::string("pickle ") + entry->name + At() + ": " + error.what());
            }
        }
        return result;
    }

private:
    static const std::vector<OpcodeEntry>& Opcodes();
    static const OpcodeEntry* Find(unsigned char opcode);

    static const char* Name(unsigned char opcode) { return Find(opcode)->name; }

    std::string At() const { return " at offset " + std::to_string(opcodeAt - begin); }

    [[noreturn]] void Fail(const std::string& reason) const { throw DecodeError(reason); }

    [[noreturn]] void Underflow(unsigned char opcode) const {
        Fail(std::string("pickle stack underflow in ") + Name(opcode) + At());
    }

    // Input

    std::string_view Take(std::uint64_t count) {
        if (count > static_cast<std::uint64_t>(end - p)) {
            Fail("pickle data ends inside the argument of " + std::string(Name(*opcodeAt)) + At());
        }
        const std::string_view bytes(p, static_cast<std::size_t>(count));
        p += count;
        return bytes;
    }

    std::uint64_t LittleEndian(std::size_t width) {
        const std::string_view bytes = Take(width);
        std::uint64_t value = 0;
        for (std::size_t i = width; i > 0; --i) {
            value = value << 8 | static_cast<unsigned char>(bytes[i - 1]);
        }
        return value;
    }

    // The bytes up to the next line feed, which is consumed; the rest of the data if none.
    std::string_view Line() {
        const char* feed = std::find(p, end, '\n');
        const std::string_view line(p, static_cast<std::size_t>(feed - p));
        p = feed == end ? end : feed + 1;
        return line;
    }

    // A number argument (INT, LONG, GET, PUT): plain decimal digits with an optional '-' are read
    // here, anything else as strtoll reads it.
    static std::int64_t Number(std::string_view text) {
        const bool negative = !text.empty() && text[0] == '-';
        const std::string_view digits = text.substr(negative ? 1 : 0);
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return PickleNumber(std::string(text));
        }
        std::int64_t value = 0;
        for (const char c : digits) value = value * 10 + (c - '0');
        return negative ? -value : value;
    }

    // A string argument: the bytes of the input themselves when nothing in them is escaped.
    std::string_view Text(std::string_view text, bool unicode) {
        const bool plain = std::none_of(text.begin(), text.end(), [unicode](char c) {
            return c == '\\' || (unicode && static_cast<unsigned char>(c) >= 0x80);
        });
        if (plain) {
            return text;
        }
        return Keep(unicode ? DecodeUnicodeEscapes(text) : DecodeStringEscapes(text));
    }

    std::uint64_t Consumed() const { return static_cast<std::uint64_t>(p - begin); }

    // Text the result holds beyond the input's own bytes; charged against the limit, since
    // STACK_GLOBAL can double a text at every step.
    std::string_view Keep(const std::string& text) {
        kept += text.size();
        if (kept > kValueAllowance + kValuesPerInputByte * Consumed()) {
            Fail("pickle data repeats shared values too often");
        }
        char* stored = arena.Allocate<char>(text.size());
        std::copy(text.begin(), text.end(), stored);
        return {stored, text.size()};
    }

    // The stack

    void Push(const Value& value) { stack.push_back(value); }

    void PushMark() { stack.push_back(Tagged(&kMarkByte)); }

    Builder* NewBuilder(Value::Kind kind) {
        return new (scratch.Allocate<Builder>(1)) Builder(kind);
    }

    void PushContainer(Value::Kind kind) { stack.push_back(Tagged(NewBuilder(kind))); }

    Value& Top(unsigned char opcode) {
        if (stack.empty() || IsMark(stack.back())) {
            Underflow(opcode);
        }
        return stack.back();
    }

    Value Pop(unsigned char opcode) {
        const Value value = Top(opcode);
        stack.pop_back();
        return value;
    }

    // The position of the topmost mark; the items above it are the opcode's arguments.
    std::size_t MarkPosition(unsigned char opcode) const {
        std::size_t mark = stack.size();
        while (mark > 0 && !IsMark(stack[mark - 1])) {
            --mark;
        }
        if (mark == 0) {
            Underflow(opcode);
        }
        return mark - 1;
    }

    // The items from..to of the stack, none of them a mark.
    void ExpectItems(std::size_t from, std::size_t to, unsigned char opcode) const {
        for (std::size_t i = from; i < to; ++i) {
            if (IsMark(stack[i])) {
                Underflow(opcode);
            }
        }
    }

    // The container that target stands for, which must be of kind (an instance's state counts).
    Builder& Container(const Value& target, Value::Kind kind, unsigned char opcode) {
        Builder* builder = BuilderOf(target);
        while (builder != nullptr && builder->state != nullptr) {
            builder = BuilderOf(*builder->state);
        }
        if (builder == nullptr || builder->kind != kind) {
            Fail(std::string("pickle ") + Name(opcode) + At() + " onto a value that is not a " +
                 (kind == Value::Kind::List ? "list" : "dict"));
        }
        return *builder;
    }

    std::string_view KeyText(const Value& key) {
        if (key.IsBytes()) {
            return key.AsBytes();
        }
        // Keys that are not strings are named by their text: an int by its digits, a bool as
        // "true" or "false", None by the empty name.
        if (key.IsInt()) {
            return Keep(std::to_string(key.AsInt()));
        }
        if (key.IsBool()) {
            return key.AsBool() ? "true" : "false";
        }
        if (key.IsNull() && BuilderOf(key) == nullptr && !IsMark(key)) {
            return "";
        }
        Fail("pickle dict key" + At() + " is not a string, an integer, a bool or None");
    }

    // The members a dict whose first key is at key is likely to get: as many as the largest dict
    // begun with the same key text had, up to kLargestHint; 0 when unknown. The room hinted in
    // all stays below kHintedBytesPerInputByte per input byte, whatever the dicts then get.
    std::uint64_t SizeHint(const char* key) {
        for (const auto& [text, size] : sizeHints) {
            if (text == key &&
                hinted + size * sizeof(Member) <= kHintedBytesPerInputByte * Consumed()) {
                hinted += size * sizeof(Member);
                return size;
            }
        }
        return 0;
    }

    void RecordSize(const Builder& dict) {
        if (dict.firstKey == nullptr || dict.count > kLargestHint) {
            return;
        }
        for (auto& [text, size] : sizeHints) {
            if (text == dict.firstKey) {
                size = std::max(size, dict.count);
                return;
            }
        }
        if (sizeHints.size() == kSizeHints) {
            sizeHints.erase(sizeHints.begin());
        }
        sizeHints.emplace_back(dict.firstKey, dict.count);
    }

    // Room for count more items of T in the container's array; a first array has room for
    // at least hint items.
    template <typename T>
    T* Grow(Builder& container, std::uint64_t count, std::uint64_t hint = 0) {
        if (container.count + count > container.capacity) {
            Arena& where = container.count == 0 ? arena : scratch;
            const std::uint64_t capacity =
                container.count == 0 ? std::max(count, hint)
                                     : std::max(container.count + count, 2 * container.capacity);
            T* items = where.Allocate<T>(capacity);
            std::copy(static_cast<T*>(container.items),
                      static_cast<T*>(container.items) + container.count, items);
            container.items = items;
            container.capacity = capacity;
            container.grown = container.count != 0;
        }
        T* room = static_cast<T*>(container.items) + container.count;
        container.count += count;
        return room;
    }

    // The container's final array, in the document's arena.
    template <typename T>
    T* Final(Builder& container) {
        if (!container.grown) {
            return static_cast<T*>(container.items);
        }
        T* items = arena.Allocate<T>(container.count);
        std::copy(static_cast<T*>(container.items),
                  static_cast<T*>(container.items) + container.count, items);
        return items;
    }

    // Adds the items from..to of the stack to the container: elements, or key and value pairs.
    void AddItems(Builder& container, std::size_t from, std::size_t to) {
        if (from == to) {
            return;
        }
        if (container.kind == Value::Kind::List) {
            std::copy(stack.begin() + static_cast<std::ptrdiff_t>(from),
                      stack.begin() + static_cast<std::ptrdiff_t>(to),
                      Grow<Value>(container, to - from));
            return;
        }
        const bool first = container.count == 0;
        const std::string_view firstKey = KeyText(stack[from]);
        Member* members =
            Grow<Member>(container, (to - from) / 2, first ? SizeHint(firstKey.data()) : 0);
        if (first) {
            container.firstKey = firstKey.data();
        }
        for (std::size_t i = from; i < to; i += 2) {
            new (members++) Member{i == from ? firstKey : KeyText(stack[i]), stack[i + 1]};
        }
        RecordSize(container);
    }

    // LIST, TUPLE, DICT, FROZENSET: a new container of the items above the topmost mark.
    void PushFromMark(unsigned char opcode, Value::Kind kind) {
        const std::size_t mark = MarkPosition(opcode);
        if (kind == Value::Kind::Dict && (stack.size() - mark - 1) % 2 != 0) {
            Underflow(opcode);
        }
        Builder* builder = NewBuilder(kind);
        AddItems(*builder, mark + 1, stack.size());
        stack.resize(mark);
        stack.push_back(Tagged(builder));
    }

    // APPENDS, SETITEMS, ADDITEMS: the items above the topmost mark into the container below it.
    void AddFromMark(unsigned char opcode, Value::Kind kind) {
        const std::size_t mark = MarkPosition(opcode);
        if (mark == 0 || IsMark(stack[mark - 1]) ||
            (kind == Value::Kind::Dict && (stack.size() - mark - 1) % 2 != 0)) {
            Underflow(opcode);
        }
        AddItems(Container(stack[mark - 1], kind, opcode), mark + 1, stack.size());
        stack.resize(mark);
    }

    // APPEND (one item) and SETITEM (two) into the container below them.
    void AddTop(unsigned char opcode, Value::Kind kind, std::size_t count) {
        if (stack.size() < count + 1) {
            Underflow(opcode);
        }
        ExpectItems(stack.size() - count - 1, stack.size(), opcode);
        const std::size_t from = stack.size() - count;
        AddItems(Container(stack[from - 1], kind, opcode), from, stack.size());
        stack.resize(from);
    }

    // TUPLE1 to TUPLE3.
    void PushTuple(unsigned char opcode, std::size_t count) {
        if (stack.size() < count) {
            Underflow(opcode);
        }
        const std::size_t from = stack.size() - count;
        ExpectItems(from, stack.size(), opcode);
        PushImmutable(from);
    }

    // TUPLE and FROZENSET: the items above the topmost mark.
    void PushImmutableFromMark(unsigned char opcode) {
        const std::size_t mark = MarkPosition(opcode);
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(mark));
        PushImmutable(mark);
    }

    // A tuple or frozenset of the stack's items from on, which replace it. Nothing is ever added
    // to one, so one of plain values (no containers) is made at once.
    void PushImmutable(std::size_t from) {
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(from);
        const auto count = static_cast<std::uint32_t>(stack.size() - from);
        if (std::all_of(first, stack.end(), [](const Value& v) {
                return BuilderOf(v) == nullptr && !v.IsList() && !v.IsDict();
            })) {
            Value* elements = arena.Allocate<Value>(count);
            std::copy(first, stack.end(), elements);
            stack.resize(from);
            stack.push_back(Value::List(elements, count));
            return;
        }
        Builder* builder = NewBuilder(Value::Kind::List);
        AddItems(*builder, from, stack.size());
        stack.resize(from);
        stack.push_back(Tagged(builder));
    }

    // An instance: the class and its arguments give way to an empty dict, which a following
    // BUILD replaces by the instance's state.
    void PushInstance(unsigned char opcode, int arguments) {
        for (int i = 0; i < arguments; ++i) {
            Pop(opcode);
        }
        PushContainer(Value::Kind::Dict);
    }

    void Build(unsigned char opcode) {
        const Value state = Pop(opcode);
        Value& object = Top(opcode);
        Builder* builder = BuilderOf(object);
        if (builder == nullptr) {
            object = state;
            return;
        }
        while (builder->state != nullptr && BuilderOf(*builder->state) != nullptr) {
            builder = BuilderOf(*builder->state);
        }
        for (const Builder* link = BuilderOf(state); link != nullptr;
             link = link->state != nullptr ? BuilderOf(*link->state) : nullptr) {
            if (link == builder) {
                Fail("pickle BUILD" + At() + " makes an object its own state");
            }
        }
        Value* kept = scratch.Allocate<Value>(1);
        *kept = state;
        builder->state = kept;
    }

    // The memo

    void Put(unsigned char opcode, std::uint64_t index) {
        const Value item = Top(opcode);
        if (index < kMemoSlack + kMemoSlotsPerInputByte * Consumed()) {
            if (index == memo.size()) {
                memo.push_back(Tagged(&kMarkByte));  // the usual case: indices in order
            } else if (index > memo.size()) {
                memo.resize(static_cast<std::size_t>(index) + 1, Tagged(&kMarkByte));
            }
            memoCount += IsMark(memo[index]) && farMemo.erase(index) == 0 ? 1 : 0;
            memo[index] = item;
        } else {
            memoCount += farMemo.count(index) == 0 ? 1 : 0;
            farMemo[index] = item;
        }
    }

    void Get(std::uint64_t index) {
        if (index < memo.size() && !IsMark(memo[index])) {
            stack.push_back(memo[index]);
            return;
        }
        const auto found = farMemo.find(index);
        if (found == farMemo.end()) {
            Fail("pickle memo has no entry " + std::to_string(index) + At());
        }
        stack.push_back(found->second);
    }

    // STOP: the tree of the top item

    void Stop(unsigned char opcode) {
        Value top = Pop(opcode);
        if (!stack.empty()) {
            Fail("pickle stack is not empty at STOP" + At());
        }
        const std::uint64_t weight = Make(top, 0);
        if (weight > kValueAllowance + kValuesPerInputByte * Consumed()) {
            Fail("pickle data repeats shared values too often");
        }
        result = top;
        done = true;
    }

    static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
        return std::min(kSaturated, a + b);
    }

    // Replaces value, if it stands for a container, by the container's finished value, made
    // once; returns the number of values a walk of it visits.
    std::uint64_t Make(Value& value, int depth) {
        Builder* builder = BuilderOf(value);
        if (builder == nullptr) {
            return 1 + value.Size();  // a tuple made at once holds plain values only
        }
        if (builder->visit == 1) {
            Fail("pickle data holds a container inside itself");
        }
        if (builder->visit == 0) {
            if (depth >= kMaxDepth) {
                Fail("pickle data is nested deeper than 1024 levels");
            }
            builder->visit = 1;
            if (builder->state != nullptr) {
                builder->made = *builder->state;
                builder->weight = Make(builder->made, depth);
            } else if (builder->kind == Value::Kind::List) {
                builder->made = MakeList(*builder, depth);
            } else {
                builder->made = MakeDict(*builder, depth);
            }
            builder->visit = 2;
        }
        value = builder->made;
        return builder->weight;
    }

    Value MakeList(Builder& builder, int depth) {
        Value* elements = Final<Value>(builder);
        builder.weight = 1;
        for (std::uint64_t i = 0; i < builder.count; ++i) {
            builder.weight = Add(builder.weight, Make(elements[i], depth + 1));
        }
        return Value::List(elements, static_cast<std::uint32_t>(builder.count));
    }

    Value MakeDict(Builder& builder, int depth) {
        Member* members = Final<Member>(builder);
        builder.weight = 1;
        for (std::uint64_t i = 0; i < builder.count; ++i) {
            builder.weight = Add(builder.weight, 1 + Make(members[i].value, depth + 1));
        }
        const std::size_t kept = SortMembers(members, static_cast<std::size_t>(builder.count));
        return Value::Dict(members, static_cast<std::uint32_t>(kept));
    }

    // Sorts by key, keeping the last of equal keys (Python's dict keeps the last assignment);
    // returns the number kept. The dicts of a pickle mostly repeat a few sets of keys in the same
    // order (the keys themselves shared through the memo), so the order found for one set is
    // reused for the next dict with the very same key texts.
    std::size_t SortMembers(Member* members, std::size_t count) {
        if (count < 2) {
            return count;
        }
        for (Shape& shape : shapes) {
            if (shape.Matches(members, count)) {
                shape.Apply(members, scratchMembers);
                return count;
            }
        }
        const auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
        std::vector<std::uint32_t> order(count);
        for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return less(members[a], members[b]);
        });
        bool unique = true;
        for (std::size_t i = 1; i < count; ++i) {
            unique = unique && members[order[i - 1]].key != members[order[i]].key;
        }
        if (unique) {
            Shape shape;
            for (std::size_t i = 0; i < count; ++i) shape.keys.push_back(members[i].key);
            shape.order = order;
            shape.Apply(members, scratchMembers);
            if (shapes.size() == kShapes) shapes.erase(shapes.begin());
            shapes.push_back(std::move(shape));
            return count;
        }
        scratchMembers.assign(members, members + count);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Member& member = scratchMembers[order[i]];
            if (kept > 0 && members[kept - 1].key == member.key) {
                members[kept - 1] = member;  // later in the pickle: it wins
            } else {
                members[kept++] = member;
            }
        }
        return kept;
    }

    // Key texts in pickle order, identified by where they are, and their sorted order.
    struct Shape {
        std::vector<std::string_view> keys;
        std::vector<std::uint32_t> order;

        bool Matches(const Member* members, std::size_t count) const {
            if (keys.size() != count) return false;
            for (std::size_t i = 0; i < count; ++i) {
                if (keys[i].data() != members[i].key.data() ||
                    keys[i].size() != members[i].key.size()) {
                    return false;
                }
            }
            return true;
        }

        void Apply(Member* members, std::vector<Member>& buffer) const {
            buffer.assign(members, members + order.size());
            for (std::size_t i = 0; i < order.size(); ++i) members[i] = buffer[order[i]];
        }
    };
    static constexpr std::size_t kShapes = 8;
    static constexpr std::size_t kSizeHints = 8;
    static constexpr std::uint64_t kLargestHint = 256;
    static constexpr std::uint64_t kHintedBytesPerInputByte = 4;

    // Arguments

    std::uint64_t SignedLength(unsigned char opcode) {
        const auto length = static_cast<std::int32_t>(LittleEndian(4));
        if (length < 0) {
            Fail(std::string("pickle ") + Name(opcode) + At() + " has a negative length");
        }
        return static_cast<std::uint64_t>(length);
    }

    void PushBytes(std::uint64_t length) { Push(Value::Bytes(Take(length))); }

    void PushClass(const std::string& module, const std::string& name) {
        Push(Value::Bytes(Keep(module + "." + name)));
    }

    std::string TextOf(const Value& item, unsigned char opcode) {
        if (!item.IsBytes()) {
            Fail(std::string("pickle ") + Name(opcode) + At() + " needs two strings");
        }
        return std::string(item.AsBytes());
    }

    const char* begin;
    const char* p;
    const char* end;
    const char* opcodeAt = nullptr;
    Arena& arena;   // the document's: what the result holds
    Arena scratch;  // the machine's containers, freed with it
    std::vector<Value> stack;
    std::vector<Value> memo;  // unset slots hold a mark
    std::map<std::uint64_t, Value> farMemo;
    std::vector<Shape> shapes;
    std::vector<std::pair<const char*, std::uint64_t>> sizeHints;  // first key, members
    std::vector<Member> scratchMembers;
    std::uint64_t memoCount = 0;
    std::uint64_t hinted = 0;  // bytes of room given by SizeHint
    std::uint64_t kept = 0;
    Value result;
    bool done = false;
};

const std::vector<OpcodeEntry>& Machine::Opcodes() {
    using M = Machine;
    using K = Value::Kind;
    static const std::vector<OpcodeEntry> opcodes = {
        // Protocol 0
        {'(', "MARK", [](M& m, unsigned char) { m.PushMark(); }},
        {'.', "STOP", [](M& m, unsigned char op) { m.Stop(op); }},
        {'0', "POP",
         [](M& m, unsigned char op) {
             if (m.stack.empty()) m.Underflow(op);
             m.stack.pop_back();
         }},
        {'1', "POP_MARK", [](M& m, unsigned char op) { m.stack.resize(m.MarkPosition(op)); }},
        {'2', "DUP", [](M& m, unsigned char op) { m.stack.push_back(m.Top(op)); }},
        {'F', "FLOAT",
         [](M& m, unsigned char) { m.Push(Value::Double(PickleFloat(std::string(m.Line())))); }},
        {'I', "INT",
         [](M& m, unsigned char) {
             const std::string_view line = m.Line();
             m.Push(line == "00"   ? Value::Bool(false)
                    : line == "01" ? Value::Bool(true)
                                   : Value::Int(Number(line)));
         }},
        {'L', "LONG",
         [](M& m, unsigned char) {
             std::string_view line = m.Line();
             if (!line.empty() && line.back() == 'L') line.remove_suffix(1);
             m.Push(Value::Int(Number(line)));
         }},
        {'N', "NONE", [](M& m, unsigned char) { m.Push(Value::Null()); }},
        {'S', "STRING",
         [](M& m, unsigned char) {
             const std::string_view line = m.Line();
             if (line.size() < 2 || (line.front() != '\'' && line.front() != '"') ||
                 line.back() != line.front()) {
                 m.Fail("pickle STRING" + m.At() + " is not quoted");
             }
             m.Push(Value::Bytes(m.Text(line.substr(1, line.size() - 2), false)));
         }},
        {'V', "UNICODE", [](M& m, unsigned char) { m.Push(Value::Bytes(m.Text(m.Line(), true))); }},
        {'a', "APPEND", [](M& m, unsigned char op) { m.AddTop(op, K::List, 1); }},
        {'b', "BUILD", [](M& m, unsigned char op) { m.Build(op); }},
        {'c', "GLOBAL",
         [](M& m, unsigned char) {
             const std::string module(m.Line());
             m.PushClass(module, std::string(m.Line()));
         }},
        {'d', "DICT", [](M& m, unsigned char op) { m.PushFromMark(op, K::Dict); }},
        {'g', "GET",
         [](M& m, unsigned char op) {
             const std::int64_t index = Number(m.Line());
             if (index < 0) m.Fail("pickle memo has no entry " + std::to_string(index) + m.At());
             m.Get(static_cast<std::uint64_t>(index));
             (void)op;
         }},
        {'i', "INST",
         [](M& m, unsigned char op) {
             m.Line();
             m.Line();
             m.stack.resize(m.MarkPosition(op));
             m.PushContainer(K::Dict);
         }},
        {'l', "LIST", [](M& m, unsigned char op) { m.PushFromMark(op, K::List); }},
        {'p', "PUT",
         [](M& m, unsigned char op) {
             const std::int64_t index = Number(m.Line());
             if (index < 0) m.Fail("pickle PUT" + m.At() + " of a negative index");
             m.Put(op, static_cast<std::uint64_t>(index));
         }},
        {'R', "REDUCE", [](M& m, unsigned char op) { m.PushInstance(op, 2); }},
        {'s', "SETITEM", [](M& m, unsigned char op) { m.AddTop(op, K::Dict, 2); }},
        {'t', "TUPLE", [](M& m, unsigned char op) { m.PushImmutableFromMark(op); }},
        // Protocol 1
        {'}', "EMPTY_DICT", [](M& m, unsigned char) { m.PushContainer(K::Dict); }},
        {')', "EMPTY_TUPLE", [](M& m, unsigned char) { m.Push(Value::List(nullptr, 0)); }},
        {']', "EMPTY_LIST", [](M& m, unsigned char) { m.PushContainer(K::List); }},
        {'e', "APPENDS", [](M& m, unsigned char op) { m.AddFromMark(op, K::List); }},
        {'u', "SETITEMS", [](M& m, unsigned char op) { m.AddFromMark(op, K::Dict); }},
        {'o', "OBJ",
         [](M& m, unsigned char op) {
             const std::size_t mark = m.MarkPosition(op);
             if (mark + 1 == m.stack.size()) m.Underflow(op);
             m.stack.resize(mark);
             m.PushContainer(K::Dict);
         }},
        {'J', "BININT",
         [](M& m, unsigned char) {
             m.Push(Value::Int(static_cast<std::int32_t>(m.LittleEndian(4))));
         }},
        {'K', "BININT1",
         [](M& m, unsigned char) {
             m.Push(Value::Int(static_cast<std::int64_t>(m.LittleEndian(1))));
         }},
        {'M', "BININT2",
         [](M& m, unsigned char) {
             m.Push(Value::Int(static_cast<std::int64_t>(m.LittleEndian(2))));
         }},
        {'G', "BINFLOAT",
         [](M& m, unsigned char) { m.Push(Value::Double(BigEndianDouble(m.Take(8)))); }},
        {'T', "BINSTRING", [](M& m, unsigned char op) { m.PushBytes(m.SignedLength(op)); }},
        {'U', "SHORT_BINSTRING", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(1)); }},
        {'X', "BINUNICODE", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(4)); }},
        {'h', "BINGET", [](M& m, unsigned char) { m.Get(m.LittleEndian(1)); }},
        {'j', "LONG_BINGET", [](M& m, unsigned char) { m.Get(m.LittleEndian(4)); }},
        {'q', "BINPUT", [](M& m, unsigned char op) { m.Put(op, m.LittleEndian(1)); }},
        {'r', "LONG_BINPUT", [](M& m, unsigned char op) { m.Put(op, m.LittleEndian(4)); }},
        // Protocol 2
        {0x80, "PROTO",
         [](M& m, unsigned char) {
             const auto protocol = static_cast<unsigned>(m.LittleEndian(1));
             if (protocol > kHighestProtocol) {
                 m.Fail("pickle protocol " + std::to_string(protocol) + " is not supported");
             }
         }},
        {0x81, "NEWOBJ", [](M& m, unsigned char op) { m.PushInstance(op, 2); }},
        {0x85, "TUPLE1", [](M& m, unsigned char op) { m.PushTuple(op, 1); }},
        {0x86, "TUPLE2", [](M& m, unsigned char op) { m.PushTuple(op, 2); }},
        {0x87, "TUPLE3", [](M& m, unsigned char op) { m.PushTuple(op, 3); }},
        {0x88, "NEWTRUE", [](M& m, unsigned char) { m.Push(Value::Bool(true)); }},
        {0x89, "NEWFALSE", [](M& m, unsigned char) { m.Push(Value::Bool(false)); }},
        {0x8a, "LONG1",
         [](M& m, unsigned char) {
             m.Push(Value::Int(TwosComplement(m.Take(m.LittleEndian(1)))));
         }},
        {0x8b, "LONG4",
         [](M& m, unsigned char op) {
             m.Push(Value::Int(TwosComplement(m.Take(m.SignedLength(op)))));
         }},
        // Protocol 3
        {'B', "BINBYTES", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(4)); }},
        {'C', "SHORT_BINBYTES", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(1)); }},
        // Protocol 4
        {0x8c, "SHORT_BINUNICODE", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(1)); }},
        {0x8d, "BINUNICODE8", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(8)); }},
        {0x8e, "BINBYTES8", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(8)); }},
        {0x8f, "EMPTY_SET", [](M& m, unsigned char) { m.PushContainer(K::List); }},
        {0x90, "ADDITEMS", [](M& m, unsigned char op) { m.AddFromMark(op, K::List); }},
        {0x91, "FROZENSET", [](M& m, unsigned char op) { m.PushImmutableFromMark(op); }},
        {0x92, "NEWOBJ_EX", [](M& m, unsigned char op) { m.PushInstance(op, 3); }},
        {0x93, "STACK_GLOBAL",
         [](M& m, unsigned char op) {
             const std::string name = m.TextOf(m.Pop(op), op);
             m.PushClass(m.TextOf(m.Pop(op), op), name);
         }},
        {0x94, "MEMOIZE", [](M& m, unsigned char op) { m.Put(op, m.memoCount); }},
        {0x95, "FRAME", [](M& m, unsigned char) { m.LittleEndian(8); }},
        // Protocol 5
        {0x96, "BYTEARRAY8", [](M& m, unsigned char) { m.PushBytes(m.LittleEndian(8)); }},
    };
    return opcodes;
}

const OpcodeEntry* Machine::Find(unsigned char opcode) {
    static const std::array<const OpcodeEntry*, 256> byByte = [] {
        std::array<const OpcodeEntry*, 256> table{};
        for (const OpcodeEntry& entry : Opcodes()) {
            table[entry.byte] = &entry;
        }
        return table;
    }();
    return byByte[opcode];
}

}  // namespace

namespace {

template <typename Input>
Document Decode(Input bytes) {
    Document document;
    const std::string_view input = document.Own(std::move(bytes));
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError("data of 4 GiB or more");
    }
    document.SetRoot(Machine(input, document.GetArena()).Run());
    return document;
}

}  // namespace

Document DecodePickle(std::string bytes) {
    return Decode(std::move(bytes));
}

Document DecodePickleFile(std::shared_ptr<const DocumentBytes> bytes) {
    return Decode(std::move(bytes));
}
