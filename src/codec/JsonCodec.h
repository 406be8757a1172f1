#pragma once

#include "codec/IStructuredDataCodec.h"

// JSON text. Decode takes the whole rest of the stream as one document (comments allowed); on a
// parse failure it writes "Error from reader: ..." to standard error and throws
// std::runtime_error("reader error"), possibly leaving value partly filled. Encode writes
// tab-indented text with no trailing line break. String values keep embedded NUL bytes both
// ways; member names do so only when decoding (the library's writer stops a name at a NUL).
class JsonCodec : public IStructuredDataCodec {
public:
    void Decode(std::istream& stream, Json::Value& value) override;
    void Encode(std::ostream& stream, const Json::Value& value) override;
};
