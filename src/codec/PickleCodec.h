#pragma once

#include "codec/IStructuredDataCodec.h"

// Decoder for Python pickle streams of protocols 0 to 5 holding plain data and class instances:
// dicts become objects (keys as text), lists, tuples and sets arrays, bytes and str strings
// (str as UTF-8), ints signed 64-bit integers (longs clamped), instances their state. Nothing is
// imported or run: a class is only its dotted name, and an instance made by INST, OBJ, REDUCE,
// NEWOBJ or NEWOBJ_EX is an empty object until BUILD gives it its state. Objects referred to
// more than once (memo, DUP) are shared as in Python, so every reference shows the object's
// final contents.
//
// Decode reads up to and including STOP and assigns value only there. Malformed data throws
// Exception with one line naming the fault (an unsupported opcode, a stack underflow, a bad
// escape, nesting deeper than 1024 or shared references that expand far beyond the input);
// a GET of an index never put throws std::out_of_range. Data that ends before STOP: on a stream
// with exceptions the stream's failure, otherwise the end-of-stack check applies. Encode always
// throws Exception "Not implemented".
class PickleCodec : public IStructuredDataCodec {
public:
    void Decode(std::istream& stream, Json::Value& value) override;
    void Encode(std::ostream& stream, const Json::Value& value) override;
};
