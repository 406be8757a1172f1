#include "codec/PickleCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/MemberKeys.h"
#include "codec/PickleInput.h"
#include "codec/PickleText.h"
#include "common/Exception.h"

namespace {

// Deepest nesting of containers in a result: the JSON library copies and destroys trees
// recursively, so a hostile pickle must not build one deep enough to exhaust the stack. A
// container that holds itself reaches this limit too.
constexpr int kMaxDepth = 1024;
// A value referred to several times is written out once per reference. The result, the copies
// BUILD makes, member names and class names (each a copy of a string that may be shared) may
// hold this many nodes and string bytes per input byte, plus a fixed allowance: far more than
// real data needs, and it stops pickles that double a value at every reference from filling
// memory.
constexpr std::uint64_t kNodesPerInputByte = 16;
constexpr std::uint64_t kNodeAllowance = std::uint64_t{1} << 20;
// The newest pickle protocol that Python writes and this decoder reads.
constexpr unsigned kHighestProtocol = 5;
constexpr char kMark = '(';
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// GET and PUT indices below this many per input byte (plus the slack) live in a vector; others,
// which only odd data uses, in a map.
constexpr std::uint64_t kMemoSlotsPerInputByte = 2;
constexpr std::uint64_t kMemoSlack = 1024;
// The node list is reserved for one node per this many bytes the stream holds at the start.
constexpr std::streamsize kBytesPerNode = 8;
constexpr std::size_t kMaxReservedNodes = std::size_t{1} << 22;

// A container's element (key kNone) or member (key: its index in the machine's member names).
struct Entry {
    std::size_t key;
    std::size_t node;
};

// A Python object. Objects are shared as in Python: the memo, DUP and containers refer to them
// by their index in the machine's node list, so a list that grows after it was memoized is seen
// grown through every reference.
struct Node {
    // Takes the payload of value, which holds no comments.
    explicit Node(Json::Value&& from) { value.swapPayload(from); }

    // A scalar, or an empty array or object standing for a container.
    Json::Value value;
    // A container's elements or members, in the order of assignment.
    std::vector<Entry> entries;
    // The index of the value's text among the member names, once it served as one.
    std::size_t name = kNone;
    // How often the result refers to the object: 0, 1, or 2 for more (counted at STOP).
    unsigned char references = 0;
};

// One element of the machine's stack and memo.
struct StackItem {
    char opcode = 0;  // the opcode byte that pushed the item; '(' for a mark
    std::size_t node = kNone;
};

class Machine;
using Handler = void (*)(Machine&, char);

struct OpcodeEntry {
    char byte;
    const char* name;
    Handler handler;
};

// The bytes of a string value (0 for others).
std::size_t StringSize(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return value.getString(&begin, &end) ? static_cast<std::size_t>(end - begin) : 0;
}

class Machine {
public:
    Machine(std::istream& stream, Json::Value& output) : input(stream), output(output) {
        const std::streamsize available = stream.rdbuf()->in_avail();
        if (available > 0) {
            nodes.reserve(
                std::min(static_cast<std::size_t>(available / kBytesPerNode), kMaxReservedNodes));
        }
    }

    // Runs to STOP or to the end of the data; output is assigned only at STOP.
    void Run() {
        while (!done && !input.AtEnd()) {
            const int opcode = input.Opcode();
            if (opcode == std::char_traits<char>::eof()) {
                break;
            }
            Step(static_cast<char>(opcode));
        }
        if (!stack.empty()) {
            throw Exception("Pickle stack is not empty at the end");
        }
    }

private:
    static const std::vector<OpcodeEntry>& Opcodes();
    static const OpcodeEntry* Find(char opcode);

    static std::string Name(char opcode) {
        const OpcodeEntry* entry = Find(opcode);
        return entry != nullptr ? entry->name : std::string(1, opcode);
    }

    [[noreturn]] static void Underflow(char opcode) {
        throw Exception("Pickle stack underflow in " + Name(opcode));
    }

    void Step(char opcode) {
        const OpcodeEntry* entry = Find(opcode);
        if (entry == nullptr) {
            throw Exception("Pickle opcode \"" + std::string(1, opcode) + "\" not yet supported");
        }
        entry->handler(*this, opcode);
    }

    void Charge(std::uint64_t nodes) {
        made += nodes;
        if (made > kNodeAllowance + kNodesPerInputByte * input.Consumed()) {
            throw Exception("Pickle data repeats shared values too often");
        }
    }

    std::size_t NewNode(Json::Value&& value) {
        nodes.emplace_back(std::move(value));
        return nodes.size() - 1;
    }

    void PushNew(char opcode, Json::Value&& value) {
        stack.push_back(StackItem{opcode, NewNode(std::move(value))});
    }

    // The top item, which must not be a mark.
    StackItem& Top(char opcode) {
        if (stack.empty() || stack.back().opcode == kMark) {
            Underflow(opcode);
        }
        return stack.back();
    }

    std::size_t Pop(char opcode) {
        const std::size_t node = Top(opcode).node;
        stack.pop_back();
        return node;
    }

    // The position of the topmost mark; the objects above it are the opcode's arguments, in
    // pairs when pairs is set.
    std::size_t MarkPosition(char opcode, bool pairs = false) const {
        std::size_t mark = stack.size();
        while (mark > 0 && stack[mark - 1].opcode != kMark) {
            --mark;
        }
        if (mark == 0 || (pairs && (stack.size() - mark) % 2 != 0)) {
            Underflow(opcode);
        }
        return mark - 1;
    }

    // The object below the mark at position mark, which an opcode fills with the arguments.
    std::size_t BelowMark(std::size_t mark, char opcode) const {
        if (mark == 0 || stack[mark - 1].opcode == kMark) {
            Underflow(opcode);
        }
        return stack[mark - 1].node;
    }

    // Makes a null target an empty container of type; any other kind than type is an error.
    void ExpectContainer(std::size_t target, Json::ValueType type, const char* kind, char opcode) {
        Json::Value& value = nodes[target].value;
        if (value.isNull()) {
            value = Json::Value(type);
            nodes[target].name = kNone;
        } else if (value.type() != type) {
            throw Exception("Pickle " + Name(opcode) + " onto a value that is not a " + kind);
        }
    }

    void Append(std::size_t target, std::size_t element, char opcode) {
        ExpectContainer(target, Json::arrayValue, "list", opcode);
        nodes[target].entries.push_back(Entry{kNone, element});
    }

    // A member name as Json::Value::asString gives it; a container raises the library's error.
    std::string KeyText(std::size_t key) const {
        const Json::Value& value = nodes[key].value;
        return value.isArray() || value.isObject() ? Json::Value(value.type()).asString()
                                                   : value.asString();
    }

    // The index of the key's text among the member names, made on its first use as a name.
    std::size_t NameOf(std::size_t key) {
        if (nodes[key].name == kNone) {
            const std::string text = KeyText(key);
            names.emplace_back(text.data(), text.data() + text.size());
            nodes[key].name = names.size() - 1;
        }
        return nodes[key].name;
    }

    void SetMember(std::size_t target, std::size_t key, std::size_t member, char opcode) {
        const std::size_t name = NameOf(key);
        Charge(names[name].Size());
        ExpectContainer(target, Json::objectValue, "dict", opcode);
        nodes[target].entries.push_back(Entry{name, member});
    }

    // A list of the objects above the topmost mark, which it replaces.
    void PushArray(char opcode) {
        const std::size_t mark = MarkPosition(opcode);
        const std::size_t array = NewNode(Json::Value(Json::arrayValue));
        nodes[array].entries.reserve(stack.size() - mark - 1);
        for (std::size_t i = mark + 1; i < stack.size(); ++i) {
            Append(array, stack[i].node, opcode);
        }
        stack.resize(mark);
        stack.push_back(StackItem{opcode, array});
    }

    // A dict of the pairs above the topmost mark, which it replaces. Pairs are assigned from
    // the top down, each key lying directly below its value.
    void PushObject(char opcode) {
        const std::size_t mark = MarkPosition(opcode, true);
        const std::size_t object = NewNode(Json::Value(Json::objectValue));
        nodes[object].entries.reserve((stack.size() - mark - 1) / 2);
        for (std::size_t i = stack.size(); i >= mark + 3; i -= 2) {
            SetMember(object, stack[i - 2].node, stack[i - 1].node, opcode);
        }
        stack.resize(mark);
        stack.push_back(StackItem{opcode, object});
    }

    void AppendAll(char opcode) {
        const std::size_t mark = MarkPosition(opcode);
        const std::size_t target = BelowMark(mark, opcode);
        for (std::size_t i = mark + 1; i < stack.size(); ++i) {
            Append(target, stack[i].node, opcode);
        }
        stack.resize(mark);
    }

    void SetAll(char opcode) {
        const std::size_t mark = MarkPosition(opcode, true);
        const std::size_t target = BelowMark(mark, opcode);
        nodes[target].entries.reserve(nodes[target].entries.size() + (stack.size() - mark - 1) / 2);
        for (std::size_t i = mark + 1; i < stack.size(); i += 2) {
            SetMember(target, stack[i].node, stack[i + 1].node, opcode);
        }
        stack.resize(mark);
    }

    // The object takes the state's place, as an instance takes its state in Python.
    void Build(char opcode) {
        const std::size_t state = Pop(opcode);
        const std::size_t object = Top(opcode).node;
        std::uint64_t weight = 1;
        for (const Entry& entry : nodes[state].entries) {
            weight += 1 + (entry.key == kNone ? 0 : names[entry.key].Size());
        }
        Charge(weight);
        nodes[object] = nodes[state];
    }

    void PushGet(std::int64_t index) {
        const StackItem* item = nullptr;
        if (index >= 0 && static_cast<std::uint64_t>(index) < memo.size()) {
            item = &memo[static_cast<std::size_t>(index)];
        }
        if (item == nullptr || item->node == kNone) {
            const auto found = farMemo.find(index);
            if (found == farMemo.end()) {
                throw std::out_of_range("Pickle memo has no entry " + std::to_string(index));
            }
            item = &found->second;
        }
        stack.push_back(*item);
    }

    void Put(char opcode, std::int64_t index) {
        const StackItem item = Top(opcode);
        if (index >= 0 && static_cast<std::uint64_t>(index) <
                              kMemoSlack + kMemoSlotsPerInputByte * input.Consumed()) {
            const auto slot = static_cast<std::size_t>(index);
            if (slot >= memo.size()) {
                memo.resize(slot + 1);
            }
            memoCount += memo[slot].node == kNone && farMemo.erase(index) == 0 ? 1 : 0;
            memo[slot] = item;
        } else {
            memoCount += farMemo.count(index) == 0 ? 1 : 0;
            farMemo[index] = item;
        }
    }

    void PushBytes(char opcode, std::uint64_t length) {
        PushNew(opcode, Json::Value(input.Bytes(length)));
    }

    // The signed four-byte length of BINSTRING and LONG4.
    std::uint64_t SignedLength(char opcode) {
        const auto length = static_cast<std::int32_t>(input.LittleEndian(4));
        if (length < 0) {
            throw Exception("Pickle " + Name(opcode) + " has a negative length");
        }
        return static_cast<std::uint64_t>(length);
    }

    void PushLong(char opcode, std::uint64_t length) {
        PushNew(opcode, Json::Value(TwosComplement(input.Bytes(length))));
    }

    // An instance: the class and its arguments give way to an empty object, which a following
    // BUILD replaces by the instance's state. Nothing is imported or called.
    void PushInstance(char opcode, int arguments) {
        for (int i = 0; i < arguments; ++i) {
            Pop(opcode);
        }
        PushNew(opcode, Json::Value(Json::objectValue));
    }

    void PushTuple(char opcode, std::size_t count) {
        if (stack.size() < count) {
            Underflow(opcode);
        }
        for (std::size_t i = stack.size() - count; i < stack.size(); ++i) {
            if (stack[i].opcode == kMark) {
                Underflow(opcode);
            }
        }
        const std::size_t array = NewNode(Json::Value(Json::arrayValue));
        for (std::size_t i = stack.size() - count; i < stack.size(); ++i) {
            Append(array, stack[i].node, opcode);
        }
        stack.resize(stack.size() - count);
        stack.push_back(StackItem{opcode, array});
    }

    // STACK_GLOBAL takes both names from the stack, so the text is charged like a copy.
    void PushClass(char opcode, const std::string& module, const std::string& name) {
        Charge(module.size() + 1 + name.size());
        PushNew(opcode, Json::Value(module + "." + name));
    }

    void Stop(char opcode) {
        const std::size_t root = Pop(opcode);
        CountReferences(root);
        Json::Value result;
        MakeTree(root, 0, true, result);
        output.swap(result);
        done = true;
    }

    // Counts for every object reachable from the root how often the result refers to it.
    void CountReferences(std::size_t root) {
        nodes[root].references = 1;
        std::vector<std::size_t> pending{root};
        while (!pending.empty()) {
            const std::size_t index = pending.back();
            pending.pop_back();
            for (const Entry& entry : nodes[index].entries) {
                unsigned char& references = nodes[entry.node].references;
                if (references == 0) {
                    pending.push_back(entry.node);
                }
                references = references < 2 ? references + 1 : 2;
            }
        }
    }

    // Writes the tree of an object to out, depth being the number of containers around it. An
    // object that is the only reference to it within a part of the tree met once (owned) gives
    // its value up; others are copied.
    void MakeTree(std::size_t index, int depth, bool owned, Json::Value& out) {
        Node& node = nodes[index];
        Charge(1 + StringSize(node.value));
        const bool container = node.value.isArray() || node.value.isObject();
        if (container && depth >= kMaxDepth) {
            throw Exception("Pickle data is nested too deeply");
        }
        const bool mine = owned && node.references == 1;
        // Values here hold no comments, so swapping payloads serves for a move, and costs less.
        if (mine) {
            out.swapPayload(node.value);
        } else if (node.entries.empty()) {
            out = node.value;
        } else {
            Json::Value empty(node.value.type());
            out.swapPayload(empty);
        }
        for (const Entry& entry : node.entries) {
            Json::Value& slot =
                out.isArray() ? out.append(Json::Value()) : names[entry.key].In(out);
            MakeTree(entry.node, depth + 1, mine, slot);
        }
    }

    PickleInput input;
    Json::Value& output;
    std::vector<Node> nodes;
    std::vector<MemberName> names;
    std::vector<StackItem> stack;
    std::vector<StackItem> memo;
    std::map<std::int64_t, StackItem> farMemo;
    std::size_t memoCount = 0;
    std::uint64_t made = 0;
    bool done = false;
};

Json::Value Integer(std::int64_t number) {
    return Json::Value(Json::Int64{number});
}

const std::vector<OpcodeEntry>& Machine::Opcodes() {
    static const std::vector<OpcodeEntry> opcodes = {
        // Protocol 0
        {'(', "MARK",
         [](Machine& m, char) {
             m.stack.push_back(StackItem{kMark, kNone});
         }},
        {'.', "STOP", [](Machine& m, char op) { m.Stop(op); }},
        {'0', "POP",
         [](Machine& m, char op) {
             if (m.stack.empty()) Underflow(op);
             m.stack.pop_back();
         }},
        {'1', "POP_MARK",
         [](Machine& m, char) {
             while (!m.stack.empty() && m.stack.back().opcode != kMark) m.stack.pop_back();
             if (!m.stack.empty()) m.stack.pop_back();
         }},
        {'2', "DUP", [](Machine& m, char op) { m.stack.push_back(m.Top(op)); }},
        {'F', "FLOAT", [](Machine& m, char op) { m.PushNew(op, PickleFloat(m.input.Line())); }},
        {'I', "INT",
         [](Machine& m, char op) {
             const std::string& line = m.input.Line();
             m.PushNew(op, line == "00"   ? Json::Value(false)
                           : line == "01" ? Json::Value(true)
                                          : Integer(PickleNumber(line)));
         }},
        {'L', "LONG",
         [](Machine& m, char op) {
             std::string line = m.input.Line();
             if (!line.empty() && line.back() == 'L') line.pop_back();
             m.PushNew(op, Integer(PickleNumber(line)));
         }},
        {'N', "NONE", [](Machine& m, char op) { m.PushNew(op, Json::Value()); }},
        {'S', "STRING",
         [](Machine& m, char op) {
             const std::string_view line = m.input.Line();
             if (line.empty()) throw std::out_of_range("Pickle STRING argument is empty");
             const std::string_view text = line.size() < 2 ? "" : line.substr(1, line.size() - 2);
             m.PushNew(op, Json::Value(DecodeStringEscapes(text)));
         }},
        {'V', "UNICODE",
         [](Machine& m, char op) {
             m.PushNew(op, Json::Value(DecodeUnicodeEscapes(m.input.Line())));
         }},
        {'a', "APPEND",
         [](Machine& m, char op) {
             const std::size_t element = m.Pop(op);
             m.Append(m.Top(op).node, element, op);
         }},
        {'b', "BUILD", [](Machine& m, char op) { m.Build(op); }},
        {'c', "GLOBAL",
         [](Machine& m, char op) {
             const std::string module = m.input.Line();
             m.PushClass(op, module, m.input.Line());
         }},
        {'d', "DICT", [](Machine& m, char op) { m.PushObject(op); }},
        {'g', "GET", [](Machine& m, char) { m.PushGet(PickleNumber(m.input.Line())); }},
        {'i', "INST",
         [](Machine& m, char op) {
             m.input.Line();
             m.input.Line();
             m.PushObject(op);
         }},
        {'l', "LIST", [](Machine& m, char op) { m.PushArray(op); }},
        {'p', "PUT", [](Machine& m, char op) { m.Put(op, PickleNumber(m.input.Line())); }},
        {'R', "REDUCE", [](Machine& m, char op) { m.PushInstance(op, 2); }},
        {'s', "SETITEM",
         [](Machine& m, char op) {
             const std::size_t member = m.Pop(op);
             const std::size_t key = m.Pop(op);
             m.SetMember(m.Top(op).node, key, member, op);
         }},
        {'t', "TUPLE", [](Machine& m, char op) { m.PushArray(op); }},
        // Protocol 1
        {'}', "EMPTY_DICT", [](Machine& m, char op) { m.PushNew(op, Json::objectValue); }},
        {')', "EMPTY_TUPLE", [](Machine& m, char op) { m.PushNew(op, Json::arrayValue); }},
        {']', "EMPTY_LIST", [](Machine& m, char op) { m.PushNew(op, Json::arrayValue); }},
        {'e', "APPENDS", [](Machine& m, char op) { m.AppendAll(op); }},
        {'u', "SETITEMS", [](Machine& m, char op) { m.SetAll(op); }},
        {'o', "OBJ",
         [](Machine& m, char op) {
             const std::size_t mark = m.MarkPosition(op);
             if (mark + 1 == m.stack.size()) Underflow(op);
             m.stack.resize(mark);
             m.PushNew(op, Json::objectValue);
         }},
        {'J', "BININT",
         [](Machine& m, char op) {
             m.PushNew(op, Integer(static_cast<std::int32_t>(m.input.LittleEndian(4))));
         }},
        {'K', "BININT1",
         [](Machine& m, char op) {
             m.PushNew(op, Integer(static_cast<std::int64_t>(m.input.LittleEndian(1))));
         }},
        {'M', "BININT2",
         [](Machine& m, char op) {
             m.PushNew(op, Integer(static_cast<std::int64_t>(m.input.LittleEndian(2))));
         }},
        {'G', "BINFLOAT",
         [](Machine& m, char op) { m.PushNew(op, BigEndianDouble(m.input.Bytes(8))); }},
        {'T', "BINSTRING", [](Machine& m, char op) { m.PushBytes(op, m.SignedLength(op)); }},
        {'U', "SHORT_BINSTRING",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(1)); }},
        {'X', "BINUNICODE", [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(4)); }},
        {'h', "BINGET", [](Machine& m, char) { m.PushGet(m.input.LittleEndian(1)); }},
        {'j', "LONG_BINGET", [](Machine& m, char) { m.PushGet(m.input.LittleEndian(4)); }},
        {'q', "BINPUT", [](Machine& m, char op) { m.Put(op, m.input.LittleEndian(1)); }},
        {'r', "LONG_BINPUT", [](Machine& m, char op) { m.Put(op, m.input.LittleEndian(4)); }},
        // Protocol 2
        {'\x80', "PROTO",
         [](Machine& m, char) {
             const auto protocol = static_cast<unsigned>(m.input.LittleEndian(1));
             if (protocol > kHighestProtocol) {
                 throw Exception("Pickle protocol " + std::to_string(protocol) +
                                 " not yet supported");
             }
         }},
        {'\x81', "NEWOBJ", [](Machine& m, char op) { m.PushInstance(op, 2); }},
        {'\x85', "TUPLE1", [](Machine& m, char op) { m.PushTuple(op, 1); }},
        {'\x86', "TUPLE2", [](Machine& m, char op) { m.PushTuple(op, 2); }},
        {'\x87', "TUPLE3", [](Machine& m, char op) { m.PushTuple(op, 3); }},
        {'\x88', "NEWTRUE", [](Machine& m, char op) { m.PushNew(op, true); }},
        {'\x89', "NEWFALSE", [](Machine& m, char op) { m.PushNew(op, false); }},
        {'\x8a', "LONG1", [](Machine& m, char op) { m.PushLong(op, m.input.LittleEndian(1)); }},
        {'\x8b', "LONG4", [](Machine& m, char op) { m.PushLong(op, m.SignedLength(op)); }},
        // Protocol 3
        {'B', "BINBYTES", [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(4)); }},
        {'C', "SHORT_BINBYTES",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(1)); }},
        // Protocol 4
        {'\x8c', "SHORT_BINUNICODE",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(1)); }},
        {'\x8d', "BINUNICODE8",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(8)); }},
        {'\x8e', "BINBYTES8",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(8)); }},
        {'\x8f', "EMPTY_SET", [](Machine& m, char op) { m.PushNew(op, Json::arrayValue); }},
        {'\x90', "ADDITEMS", [](Machine& m, char op) { m.AppendAll(op); }},
        {'\x91', "FROZENSET", [](Machine& m, char op) { m.PushArray(op); }},
        {'\x92', "NEWOBJ_EX", [](Machine& m, char op) { m.PushInstance(op, 3); }},
        {'\x93', "STACK_GLOBAL",
         [](Machine& m, char op) {
             const std::string name = m.KeyText(m.Pop(op));
             m.PushClass(op, m.KeyText(m.Pop(op)), name);
         }},
        {'\x94', "MEMOIZE",
         [](Machine& m, char op) { m.Put(op, static_cast<std::int64_t>(m.memoCount)); }},
        {'\x95', "FRAME", [](Machine& m, char) { m.input.LittleEndian(8); }},
        // Protocol 5
        {'\x96', "BYTEARRAY8",
         [](Machine& m, char op) { m.PushBytes(op, m.input.LittleEndian(8)); }},
    };
    return opcodes;
}

const OpcodeEntry* Machine::Find(char opcode) {
    static const std::array<const OpcodeEntry*, 256> byByte = [] {
        std::array<const OpcodeEntry*, 256> table{};
        for (const OpcodeEntry& entry : Opcodes()) {
            table[static_cast<unsigned char>(entry.byte)] = &entry;
        }
        return table;
    }();
    return byByte[static_cast<unsigned char>(opcode)];
}

}  // namespace

void PickleCodec::Decode(std::istream& stream, Json::Value& value) {
    Machine(stream, value).Run();
}

void PickleCodec::Encode(std::ostream&, const Json::Value&) {
    throw Exception("Not implemented");
}
