#pragma once

#include <string>
#include <vector>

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

// The JSON documents of text, one after another: Deluge's config files are a header object
// followed by the data object. Throws Exception "not valid JSON at offset N" (no text of the
// JSON library) for text that is not such a sequence, or holds no document at all.
std::vector<Json::Value> DecodeJsonSequence(const std::string& text);
