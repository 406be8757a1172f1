#pragma once

#include <json/value.h>

#include <ostream>

// Bencoding of JSON trees, which the Transmission target's records still are built as (the
// decoders produce Value trees, see BencodeDecoder.h; new writers use BencodeWriter.h). Encode
// accepts signed and unsigned integers, strings, arrays and objects (members in the tree's
// order, ascending bytes) and throws Exception "Unable to bencode value: ..." for anything else,
// leaving what it wrote of enclosing containers. Numbers are plain ASCII whatever the global
// locale. Holds no state; any thread.
class BencodeCodec {
public:
    void Encode(std::ostream& stream, const Json::Value& value);
};
