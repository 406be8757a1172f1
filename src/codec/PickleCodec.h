#pragma once

#include "codec/IStructuredDataCodec.h"

// Decoder for Python pickle streams holding plain data and class instances: dicts become
// objects, lists, tuples and sets arrays, instances their state. Nothing is imported or run: a
// class is only a name. Reads up to and including STOP and assigns value only there. Encode
// always throws Exception "Not implemented".
class PickleCodec : public IStructuredDataCodec {
public:
    void Decode(std::istream& stream, Json::Value& value) override;
    void Encode(std::ostream& stream, const Json::Value& value) override;
};
