#pragma once

#include "codec/IStructuredDataCodec.h"

// Bencoding, as used by metainfo, fast-resume and resume files. Decode reads exactly one value
// and no byte beyond it, and assigns value only once the whole value is decoded; it is
// permissive (strtoll-style numbers, unknown bytes decode to null, later duplicate keys win).
// Every integer decodes as Json::Int64. Encode accepts signed and unsigned integers, strings,
// arrays and objects and throws Exception "Unable to bencode value: ..." for anything else.
// Numbers are plain ASCII whatever the global locale.
class BencodeCodec : public IStructuredDataCodec {
public:
    void Decode(std::istream& stream, Json::Value& value) override;
    void Encode(std::ostream& stream, const Json::Value& value) override;
};
