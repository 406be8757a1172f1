/*
 * Reads and writes JSON text through JsonCpp. JsonCodec treats the rest of a stream as one
 * document, while DecodeJsonSequence walks a string, parsing one document at a time and going on
 * where the last one ended.
 */
#include "codec/JsonCodec.h"

#include <json/reader.h>

#include <iostream>
#include <stdexcept>

#include "codec/JsonText.h"
#include "codec/StreamBytes.h"
#include "common/Exception.h"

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

std::vector<Json::Value> DecodeJsonSequence(const std::string& text) {
    std::vector<Json::Value> documents;
    std::size_t offset = text.find_first_not_of(" \t\r\n");
    while (offset != std::string::npos) {
        // Strict mode takes no comments and needs an array or object at the root, so a bare number
        // is refused.
        Json::Reader reader(Json::Features::strictMode());
        Json::Value document;
        const char* begin = text.data() + offset;
        if (!reader.parse(begin, text.data() + text.size(), document, false)) {
            const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
            const std::size_t at =
                errors.empty() ? 0 : static_cast<std::size_t>(errors[0].offset_start);
            // The parser counts from begin, so offset is added to give the position in the whole
            // text.
            throw Exception("not valid JSON at offset " + std::to_string(offset + at));
        }
        documents.push_back(document);
        // For {"a":1} {"b":2} the first document ends at 7, the search skips the space and the
        // next parse starts at 8.
        offset = text.find_first_not_of(
            " \t\r\n", offset + static_cast<std::size_t>(document.getOffsetLimit()));
    }
    if (documents.empty()) {
        throw Exception("not valid JSON at offset 0");
    }
    return documents;
}
