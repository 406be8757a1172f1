#include "codec/JsonCodec.h"

#include <json/reader.h>

#include <iostream>
#include <stdexcept>

#include "codec/JsonText.h"
#include "codec/StreamBytes.h"

void JsonCodec::Decode(std::istream& stream, Json::Value& value) {
    const std::string document = ReadRest(stream);
    Json::Reader reader;
    if (!reader.parse(document.data(), document.data() + document.size(), value, true)) {
        std::cerr << "Error from reader: " << reader.getFormattedErrorMessages();
        throw std::runtime_error("reader error");
    }
}

void JsonCodec::Encode(std::ostream& stream, const Json::Value& value) {
    WriteBytes(stream, ToStyledJson(value));
}
