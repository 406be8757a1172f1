#include "codec/PickleDecoder.h"

#include <algorithm>
#include <array>
#include <new>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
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

// One element of the machine's stack, memo and containers: a finished value, or a container
// still being built (builder set). Copies of an item share its container.
struct Item {
    Value value;
    Builder* builder = nullptr;
};

// A run of elements (or key, value pairs) added to a container by one opcode.
struct Chunk {
    Chunk* next;
    std::uint32_t count;
    Item* items;
};

// A list, dict or instance as the pickle builds it. Contents grow in chunks, so the memo and
// every other reference see what is added later.
struct Builder {
    explicit Builder(Value::Kind kind) : kind(kind) {}

    Value::Kind kind;  // List or Dict; an instance is a Dict
    Chunk* first = nullptr;
    Chunk* last = nullptr;
    std::uint64_t items = 0;
    const Item* state = nullptr;  // an instance's state, set by BUILD: the object stands for it
    // The finished value, once made at STOP.
    unsigned char visit = 0;  // 0 not yet, 1 being made (met again: a cycle), 2 made
    Value made;
    std::uint64_t weight = 0;  // values a walk of made visits
};

Builder kMarkBuilder(Value::Kind::Null);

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
        : begin(input.data()), p(input.data()), end(input.data() + input.size()), arena(arena) {}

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
    std::string Line() {
        const char* feed = std::find(p, end, '\n');
        std::string line(p, feed);
        p = feed == end ? end : feed + 1;
        return line;
    }

    std::uint64_t Consumed() const { return static_cast<std::uint64_t>(p - begin); }

    // Values and containers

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

    void Push(const Value& value) { stack.push_back(Item{value, nullptr}); }

    void PushContainer(Value::Kind kind) { stack.push_back(Item{Value(), NewBuilder(kind)}); }

    Builder* NewBuilder(Value::Kind kind) {
        return new (scratch.Allocate<Builder>(1)) Builder(kind);
    }

    static bool IsMark(const Item& item) { return item.builder == &kMarkBuilder; }

    Item& Top(unsigned char opcode) {
        if (stack.empty() || IsMark(stack.back())) {
            Underflow(opcode);
        }
        return stack.back();
    }

    Item Pop(unsigned char opcode) {
        const Item item = Top(opcode);
        stack.pop_back();
        return item;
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

    // The container that target stands for, which must be of kind (an instance's state counts).
    Builder& Container(const Item& target, Value::Kind kind, unsigned char opcode) {
        Builder* builder = target.builder;
        while (builder != nullptr && builder->state != nullptr) {
            builder = builder->state->builder;
        }
        if (builder == nullptr || builder->kind != kind) {
            Fail(std::string("pickle ") + Name(opcode) + At() + " onto a value that is not a " +
                 (kind == Value::Kind::List ? "list" : "dict"));
        }
        return *builder;
    }

    // Adds the items from..to of the stack to the container.
    void AddItems(Builder& container, std::size_t from, std::size_t to) {
        if (from == to) {
            return;
        }
        Chunk* chunk = scratch.Allocate<Chunk>(1);
        chunk->next = nullptr;
        chunk->count = static_cast<std::uint32_t>(to - from);
        chunk->items = scratch.Allocate<Item>(to - from);
        std::copy(stack.begin() + static_cast<std::ptrdiff_t>(from),
                  stack.begin() + static_cast<std::ptrdiff_t>(to), chunk->items);
        (container.last != nullptr ? container.last->next : container.first) = chunk;
        container.last = chunk;
        container.items += to - from;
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
        stack.push_back(Item{Value(), builder});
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
        for (std::size_t i = stack.size() - count - 1; i < stack.size(); ++i) {
            if (IsMark(stack[i])) {
                Underflow(opcode);
            }
        }
        const std::size_t from = stack.size() - count;
        AddItems(Container(stack[from - 1], kind, opcode), from, stack.size());
        stack.resize(from);
    }

    void PushTuple(unsigned char opcode, std::size_t count) {
        if (stack.size() < count) {
            Underflow(opcode);
        }
        for (std::size_t i = stack.size() - count; i < stack.size(); ++i) {
            if (IsMark(stack[i])) {
                Underflow(opcode);
            }
        }
        Builder* builder = NewBuilder(Value::Kind::List);
        AddItems(*builder, stack.size() - count, stack.size());
        stack.resize(stack.size() - count);
        stack.push_back(Item{Value(), builder});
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
        const Item state = Pop(opcode);
        Item& object = Top(opcode);
        if (object.builder == nullptr) {
            object = state;
            return;
        }
        Item* kept = scratch.Allocate<Item>(1);
        *kept = state;
        Builder* builder = object.builder;
        while (builder->state != nullptr && builder->state->builder != nullptr) {
            builder = builder->state->builder;
        }
        for (const Builder* link = state.builder; link != nullptr;
             link = link->state != nullptr ? link->state->builder : nullptr) {
            if (link == builder) {
                Fail("pickle BUILD" + At() + " makes an object its own state");
            }
        }
        builder->state = kept;
    }

    // The memo

    void Put(unsigned char opcode, std::uint64_t index) {
        const Item item = Top(opcode);
        if (index < kMemoSlack + kMemoSlotsPerInputByte * Consumed()) {
            if (index >= memo.size()) {
                memo.resize(static_cast<std::size_t>(index) + 1, Item{Value(), &kMarkBuilder});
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
        const Item top = Pop(opcode);
        if (!stack.empty()) {
            Fail("pickle stack is not empty at STOP" + At());
        }
        std::uint64_t weight = 0;
        result = Make(top, 0, weight);
        if (weight > kValueAllowance + kValuesPerInputByte * Consumed()) {
            Fail("pickle data repeats shared values too often");
        }
        done = true;
    }

    static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
        return std::min(kSaturated, a + b);
    }

    Value Make(const Item& item, int depth, std::uint64_t& weight) {
        Builder* builder = item.builder;
        if (builder == nullptr) {
            weight = 1;
            return item.value;
        }
        if (builder->visit == 2) {
            weight = builder->weight;
            return builder->made;
        }
        if (builder->visit == 1) {
            Fail("pickle data holds a container inside itself");
        }
        if (depth >= kMaxDepth) {
            Fail("pickle data is nested deeper than 1024 levels");
        }
        builder->visit = 1;
        builder->weight = 1;
        if (builder->state != nullptr) {
            builder->made = Make(*builder->state, depth, builder->weight);
        } else if (builder->kind == Value::Kind::List) {
            builder->made = MakeList(*builder, depth);
        } else {
            builder->made = MakeDict(*builder, depth);
        }
        builder->visit = 2;
        weight = builder->weight;
        return builder->made;
    }

    Value MakeList(Builder& builder, int depth) {
        const auto count = static_cast<std::uint32_t>(builder.items);
        Value* elements = arena.Allocate<Value>(count);
        std::size_t i = 0;
        for (const Chunk* chunk = builder.first; chunk != nullptr; chunk = chunk->next) {
            for (std::uint32_t j = 0; j < chunk->count; ++j) {
                std::uint64_t weight = 0;
                new (&elements[i++]) Value(Make(chunk->items[j], depth + 1, weight));
                builder.weight = Add(builder.weight, weight);
            }
        }
        return Value::List(elements, count);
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
        if (key.IsNull()) {
            return "";
        }
        Fail("pickle dict key is not a string, an integer, a bool or None");
    }

    Value MakeDict(Builder& builder, int depth) {
        Member* members = arena.Allocate<Member>(builder.items / 2);
        std::size_t count = 0;
        const Item* key = nullptr;
        for (const Chunk* chunk = builder.first; chunk != nullptr; chunk = chunk->next) {
            for (std::uint32_t j = 0; j < chunk->count; ++j) {
                if (key == nullptr) {
                    key = &chunk->items[j];
                    continue;
                }
                std::uint64_t keyWeight = 0;
                std::uint64_t weight = 0;
                const Value keyValue = Make(*key, depth + 1, keyWeight);
                const Value value = Make(chunk->items[j], depth + 1, weight);
                builder.weight = Add(builder.weight, Add(keyWeight, weight));
                new (&members[count++]) Member{KeyText(keyValue), value};
                key = nullptr;
            }
        }
        return Value::Dict(members, static_cast<std::uint32_t>(SortMembers(members, count)));
    }

    // Sorts by key, keeping the last of equal keys (Python's dict keeps the last assignment);
    // returns the number kept. Small dicts, the common case, are sorted by insertion.
    static std::size_t SortMembers(Member* members, std::size_t count) {
        const auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
        if (count <= 32) {
            for (std::size_t i = 1; i < count; ++i) {
                const Member moving = members[i];
                std::size_t j = i;
                for (; j > 0 && less(moving, members[j - 1]); --j) {
                    members[j] = members[j - 1];
                }
                members[j] = moving;
            }
        } else {
            std::stable_sort(members, members + count, less);
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (kept > 0 && members[kept - 1].key == members[i].key) {
                members[kept - 1] = members[i];
            } else {
                members[kept++] = members[i];
            }
        }
        return kept;
    }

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

    std::string TextOf(const Item& item, unsigned char opcode) {
        if (item.builder != nullptr || !item.value.IsBytes()) {
            Fail(std::string("pickle ") + Name(opcode) + At() + " needs two strings");
        }
        return std::string(item.value.AsBytes());
    }

    const char* begin;
    const char* p;
    const char* end;
    const char* opcodeAt = nullptr;
    Arena& arena;   // the document's: what the result holds
    Arena scratch;  // the machine's containers, freed with it
    std::vector<Item> stack;
    std::vector<Item> memo;  // unset slots hold a mark
    std::map<std::uint64_t, Item> farMemo;
    std::uint64_t memoCount = 0;
    std::uint64_t kept = 0;
    Value result;
    bool done = false;
};

const std::vector<OpcodeEntry>& Machine::Opcodes() {
    using M = Machine;
    using K = Value::Kind;
    static const std::vector<OpcodeEntry> opcodes = {
        // Protocol 0
        {'(', "MARK",
         [](M& m, unsigned char) {
             m.stack.push_back(Item{Value(), &kMarkBuilder});
         }},
        {'.', "STOP", [](M& m, unsigned char op) { m.Stop(op); }},
        {'0', "POP",
         [](M& m, unsigned char op) {
             if (m.stack.empty()) m.Underflow(op);
             m.stack.pop_back();
         }},
        {'1', "POP_MARK", [](M& m, unsigned char op) { m.stack.resize(m.MarkPosition(op)); }},
        {'2', "DUP", [](M& m, unsigned char op) { m.stack.push_back(m.Top(op)); }},
        {'F', "FLOAT", [](M& m, unsigned char) { m.Push(Value::Double(PickleFloat(m.Line()))); }},
        {'I', "INT",
         [](M& m, unsigned char) {
             const std::string line = m.Line();
             m.Push(line == "00"   ? Value::Bool(false)
                    : line == "01" ? Value::Bool(true)
                                   : Value::Int(PickleNumber(line)));
         }},
        {'L', "LONG",
         [](M& m, unsigned char) {
             std::string line = m.Line();
             if (!line.empty() && line.back() == 'L') line.pop_back();
             m.Push(Value::Int(PickleNumber(line)));
         }},
        {'N', "NONE", [](M& m, unsigned char) { m.Push(Value::Null()); }},
        {'S', "STRING",
         [](M& m, unsigned char) {
             const std::string line = m.Line();
             if (line.size() < 2 || (line.front() != '\'' && line.front() != '"') ||
                 line.back() != line.front()) {
                 m.Fail("pickle STRING" + m.At() + " is not quoted");
             }
             m.Push(Value::Bytes(
                 m.Keep(DecodeStringEscapes(std::string_view(line).substr(1, line.size() - 2)))));
         }},
        {'V', "UNICODE",
         [](M& m, unsigned char) { m.Push(Value::Bytes(m.Keep(DecodeUnicodeEscapes(m.Line())))); }},
        {'a', "APPEND", [](M& m, unsigned char op) { m.AddTop(op, K::List, 1); }},
        {'b', "BUILD", [](M& m, unsigned char op) { m.Build(op); }},
        {'c', "GLOBAL",
         [](M& m, unsigned char) {
             const std::string module = m.Line();
             m.PushClass(module, m.Line());
         }},
        {'d', "DICT", [](M& m, unsigned char op) { m.PushFromMark(op, K::Dict); }},
        {'g', "GET",
         [](M& m, unsigned char op) {
             const std::int64_t index = PickleNumber(m.Line());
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
             const std::int64_t index = PickleNumber(m.Line());
             if (index < 0) m.Fail("pickle PUT" + m.At() + " of a negative index");
             m.Put(op, static_cast<std::uint64_t>(index));
         }},
        {'R', "REDUCE", [](M& m, unsigned char op) { m.PushInstance(op, 2); }},
        {'s', "SETITEM", [](M& m, unsigned char op) { m.AddTop(op, K::Dict, 2); }},
        {'t', "TUPLE", [](M& m, unsigned char op) { m.PushFromMark(op, K::List); }},
        // Protocol 1
        {'}', "EMPTY_DICT", [](M& m, unsigned char) { m.PushContainer(K::Dict); }},
        {')', "EMPTY_TUPLE", [](M& m, unsigned char) { m.PushContainer(K::List); }},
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
        {0x91, "FROZENSET", [](M& m, unsigned char op) { m.PushFromMark(op, K::List); }},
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

Document DecodePickle(std::string bytes) {
    Document document;
    const std::string_view input = document.Own(std::move(bytes));
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError("data of 4 GiB or more");
    }
    document.SetRoot(Machine(input, document.GetArena()).Run());
    return document;
}
