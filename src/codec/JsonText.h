#pragma once

#include <json/value.h>

#include <string>

// The value as indented JSON text (Json::StyledStreamWriter, one tab per level) without a line
// break after the last character.
std::string ToStyledJson(const Json::Value& value);
