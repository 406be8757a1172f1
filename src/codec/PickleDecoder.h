#pragma once

#include <memory>
#include <string>

#include "codec/Value.h"

// Python pickles of protocols 0 to 5 holding plain data and class instances, decoded into a
// Value tree: dicts become dictionaries (str, bytes or int keys; of a repeated key the last
// assignment wins, as in Python), lists, tuples, sets and frozensets lists, str and bytes byte
// strings (str as UTF-8), ints signed 64-bit integers (longer ones clamped), None null, and an
// instance its state. Nothing is imported or run: a class is only its dotted name, and an
// instance (INST, OBJ, REDUCE, NEWOBJ, NEWOBJ_EX) is an empty dictionary until BUILD gives it
// its state. Objects the pickle refers to more than once (memo, DUP) are shared, not copied:
// every reference is the same list or dictionary with its final contents.
//
// The decode reads up to STOP; bytes after it are ignored, as pickle.loads ignores them. Malformed
// data throws DecodeError with the fault and its offset: "unsupported pickle opcode 0x2c at
// offset 17", "not a pickle: it starts with byte 0x4a"... Limits: containers nested deeper than
// 1024, a container inside itself, and shared values repeated so often that walking the tree
// would visit over 16 values per input byte (plus 2^20) are refused. Thread-safe: no shared
// state.
// The document keeps bytes, a string or a file's (see DocumentBytes).
Document DecodePickle(std::string bytes);
Document DecodePickleFile(std::shared_ptr<const DocumentBytes> bytes);
