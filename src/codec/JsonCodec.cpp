#include "codec/JsonCodec.h"

#include "common/Exception.h"

void JsonCodec::Decode(std::istream&, Json::Value&) { throw Exception("Not implemented"); }
void JsonCodec::Encode(std::ostream&, const Json::Value&) { throw Exception("Not implemented"); }
