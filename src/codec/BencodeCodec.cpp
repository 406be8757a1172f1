#include "codec/BencodeCodec.h"

#include "common/Exception.h"

void BencodeCodec::Decode(std::istream&, Json::Value&) { throw Exception("Not implemented"); }
void BencodeCodec::Encode(std::ostream&, const Json::Value&) { throw Exception("Not implemented"); }
