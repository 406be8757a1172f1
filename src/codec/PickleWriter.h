#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/Value.h"

// Writes one Python pickle into a string as it goes, with the opcodes Python's pickler uses for
// protocol 2: PROTO 2; NONE, NEWTRUE/NEWFALSE, BININT1/BININT2/BININT and LONG1, BINFLOAT,
// BINUNICODE for str; EMPTY_LIST/EMPTY_DICT with APPEND/SETITEM for one item and MARK ...
// APPENDS/SETITEMS for more; EMPTY_TUPLE, TUPLE1-3 and MARK ... TUPLE; an object as GLOBAL
// "module\nname", EMPTY_TUPLE, NEWOBJ and its state dictionary with BUILD, which Python loads
// without calling __init__. Bytes use SHORT_BINBYTES/BINBYTES, protocol 3 opcodes that Python 3
// reads whatever the header says (protocol 2 itself has no bytes type).
//
// The memo: a class is memoized at its first GLOBAL and fetched (BINGET, LONG_BINGET beyond 255)
// at every later use; a string is memoized the second time it is written (BINPUT, LONG_BINPUT)
// and fetched from then on, so that strings written once cost nothing and repeated ones (the
// attribute names of every object, a shared save path) a few bytes.
//
// A dictionary or an object's state takes keys and values alternately: key, value, key,
// value. Misuse (End without an open container or with a key lacking its value, a second
// top-level value, Finish with a container open or nothing written) is a programming error and
// throws std::logic_error. Str of text that is not UTF-8 throws Exception "text is not UTF-8:
// \"<text>\"" and writes nothing. Not thread-safe; one writer per output.
class PickleWriter {
public:
    PickleWriter();

    // Makes room for an output of about bytes, so that it does not grow by copies.
    void Reserve(std::size_t bytes) { out.reserve(bytes); }

    PickleWriter& None();
    PickleWriter& Bool(bool value);
    PickleWriter& Int(std::int64_t value);
    PickleWriter& Float(double value);
    PickleWriter& Str(std::string_view utf8);
    PickleWriter& Bytes(std::string_view bytes);
    PickleWriter& BeginList();
    PickleWriter& BeginTuple();
    PickleWriter& BeginDict();
    // An instance of module.name whose state dictionary follows, closed by End.
    PickleWriter& BeginObject(std::string_view module, std::string_view name);
    PickleWriter& End();

    // A decoded pickle (see PickleDecoder.h) written back: null as None, booleans, integers,
    // doubles, lists as lists, dictionaries as dicts (keys in the Value's order), byte strings
    // as str when IsStr and as bytes otherwise. Python's tuples, sets and instances were decoded
    // as lists and dictionaries and come back as such. An integer beyond 64 bits, which only
    // bencode has, is a programming error (std::logic_error).
    PickleWriter& Tree(const Value& value);

    // Whether Str takes bytes: UTF-8 as Python's unpickler decodes it into a str ("utf-8" with
    // "surrogatepass"): no overlong forms, nothing beyond U+10FFFF, surrogates allowed (Python
    // writes a file name it could not decode with them, U+DC80 to U+DCFF).
    static bool IsStr(std::string_view bytes);

    // The pickle, ended by STOP; the writer starts a new one afterwards.
    std::string Finish();

private:
    enum class Container : std::uint8_t { List, Tuple, Dict, Object };

    struct Open {
        Container kind;
        std::size_t markAt;  // offset of its MARK in out
        std::uint64_t items = 0;
    };

    void BeforeValue();
    void AfterValue();
    // A memo opcode with its index: the one-byte form (BINPUT, BINGET) up to 255, else the
    // four-byte one (LONG_BINPUT, LONG_BINGET).
    void Memo(char shortForm, char longForm, std::uint32_t index);
    void AppendLength(std::size_t length);
    // Ends a list, dict or state: its MARK dropped for no item or one (APPEND, SETITEM).
    void CloseBatch(const Open& container, char one, char many);

    std::string out;
    std::vector<Open> open;
    bool complete = false;  // a whole top-level value is written
    std::uint32_t nextMemo = 0;
    // Each string written: its memo index once memoized, kNotMemoized after its first writing.
    std::unordered_map<std::string, std::uint32_t> strings;
    std::unordered_map<std::string, std::uint32_t> classes;  // "module\nname" to memo index
};
