#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// JSON text written and read with jsoncpp. Pure functions, safe from several threads at once.

// The value as indented JSON text (Json::StyledStreamWriter, one tab per level) without a line
// break after the last character. String values keep embedded NUL bytes (as \u0000).
std::string ToStyledJson(const Json::Value& value);

// The JSON documents of text, one after another: Deluge's config files are a header object
// followed by the data object. Throws Exception "not valid JSON at offset N" (no text of the
// JSON library) for text that is not such a sequence, or holds no document at all.
std::vector<Json::Value> DecodeJsonSequence(const std::string& text);
