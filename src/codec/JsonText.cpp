/*
 * Renders a JSON value as indented text, and splits a text holding several JSON documents by
 * parsing one root value at a time and resuming where it ended.
 */
#include "codec/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

#include "common/Exception.h"

std::string ToStyledJson(const Json::Value& value) {
    std::ostringstream text;
    Json::StyledStreamWriter("\t").write(text, value);
    std::string result = text.str();
    // The writer ends its output with a line break; only that one is dropped.
    if (!result.empty() && result.back() == '\n') {
        result.pop_back();
    }
    return result;
}

std::vector<Json::Value> DecodeJsonSequence(const std::string& text) {
    std::vector<Json::Value> documents;
    std::size_t offset = text.find_first_not_of(" \t\r\n");
    while (offset != std::string::npos) {
        // Strict mode refuses comments and any root but an array or object, so a bare 5 fails.
        Json::Reader reader(Json::Features::strictMode());
        Json::Value document;
        const char* begin = text.data() + offset;
        if (!reader.parse(begin, text.data() + text.size(), document, false)) {
            const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
            // Error offsets count from begin, hence the sum below.
            const std::size_t at =
                errors.empty() ? 0 : static_cast<std::size_t>(errors[0].offset_start);
            throw Exception("not valid JSON at offset " + std::to_string(offset + at));
        }
        documents.push_back(document);
        // The limit is also relative to begin: in {"a":1} {"b":2} the first document ends at 7, so
        // the next starts at 8.
        offset = text.find_first_not_of(
            " \t\r\n", offset + static_cast<std::size_t>(document.getOffsetLimit()));
    }
    // Reached with nothing parsed only when text is empty or all whitespace.
    if (documents.empty()) {
        throw Exception("not valid JSON at offset 0");
    }
    return documents;
}
