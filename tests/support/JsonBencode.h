#pragma once

#include <json/value.h>

#include <string>

#include "codec/BencodeWriter.h"

// Bencoding of a JSON tree, for writing test fixtures: objects become dictionaries (members in
// key order), arrays lists, strings byte strings and every other value an integer.

inline void WriteBencode(BencodeWriter& writer, const Json::Value& value) {
    if (value.isObject()) {
        writer.BeginDict();
        for (const std::string& key : value.getMemberNames()) {
            writer.Key(key);
            WriteBencode(writer, value[key]);
        }
        writer.End();
    } else if (value.isArray()) {
        writer.BeginList();
        for (const Json::Value& element : value) WriteBencode(writer, element);
        writer.End();
    } else if (value.isString()) {
        writer.Bytes(value.asString());
    } else {
        writer.Int(value.asInt64());
    }
}

inline std::string Bencode(const Json::Value& value) {
    BencodeWriter writer;
    WriteBencode(writer, value);
    return writer.Finish();
}
