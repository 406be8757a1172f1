#include "codec/PickleCodec.h"

#include "common/Exception.h"

void PickleCodec::Decode(std::istream&, Json::Value&) { throw Exception("Not implemented"); }
void PickleCodec::Encode(std::ostream&, const Json::Value&) { throw Exception("Not implemented"); }
