#pragma once

#include <json/value.h>

#include <istream>
#include <ostream>

// Turns a byte stream into a Json::Value tree and back. Codecs hold no state: one object may
// serve any number of calls, and distinct objects may be used from distinct threads at once.
// Every failure is thrown: the codec's own as Exception, the stream's and the JSON library's as
// their own exceptions, unchanged. The streams belong to the caller; Encode neither flushes nor
// closes.
class IStructuredDataCodec {
public:
    virtual ~IStructuredDataCodec() = default;

    // Reads one value from the stream's current position and assigns it to value.
    virtual void Decode(std::istream& stream, Json::Value& value) = 0;

    // Writes the encoding of value at the stream's current position.
    virtual void Encode(std::ostream& stream, const Json::Value& value) = 0;
};
