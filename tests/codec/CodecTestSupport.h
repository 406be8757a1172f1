#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "codec/Value.h"

// Helpers shared by the codec tests.

namespace Json {
// Lets GoogleTest print trees in failure messages.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << value.toStyledString();
}
}  // namespace Json

// The same tree, integers compared by value whatever their signedness: the JSON reader gives
// large positive numbers as unsigned, the decoders give every integer as signed.
inline bool SameTree(const Json::Value& left, const Json::Value& right) {
    return left.toStyledString() == right.toStyledString();
}

// The tree of a JSON text written in a test (expected trees); throws on a typo in the test.
inline Json::Value JsonOf(const std::string& text) {
    Json::Value value;
    if (!Json::Reader().parse(text, value)) {
        throw std::invalid_argument("bad JSON in test: " + text);
    }
    return value;
}

// Everything the stream still holds after a decode.
inline std::string Rest(std::istream& stream) {
    stream.clear();
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// An in-memory stream that throws on failbit and badbit, as the file streams handed out by the
// stream provider do.
inline std::istringstream ThrowingStream(const std::string& bytes) {
    std::istringstream stream(bytes);
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    return stream;
}

// The decoded value as a JSON tree, to compare with an expected tree written as JSON text:
// integers as Int64, a BigInt as the string of its digits, bytes as strings.
inline Json::Value ToJson(const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Null:
            return Json::Value();
        case Value::Kind::Bool:
            return Json::Value(value.AsBool());
        case Value::Kind::Int:
            return Json::Value(Json::Int64{value.AsInt()});
        case Value::Kind::BigInt:
            return Json::Value(std::string(value.Digits()));
        case Value::Kind::Double:
            return Json::Value(value.AsDouble());
        case Value::Kind::Bytes:
            return Json::Value(std::string(value.AsBytes()));
        case Value::Kind::List: {
            Json::Value list(Json::arrayValue);
            for (const Value& element : value) list.append(ToJson(element));
            return list;
        }
        case Value::Kind::Dict: {
            Json::Value dict(Json::objectValue);
            for (const Member* m = value.MembersBegin(); m != value.MembersEnd(); ++m) {
                dict[std::string(m->key)] = ToJson(m->value);
            }
            return dict;
        }
    }
    return Json::Value();
}
