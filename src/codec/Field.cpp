/*
 * Follows key paths through a decoded value tree and turns failed reads into messages. Each
 * operator[] yields a new Field holding the member or element found, or null, and the path
 * extended by that step, so a chain of lookups can run past a missing member and still name the
 * full path. The typed reads check for null before they touch the value, and call Refuse, which
 * throws, when a check fails. Describe renders the offending value for that message.
 */
#include "codec/Field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/Printable.h"

namespace {

constexpr std::size_t kShownBytes = 60;

void AppendQuoted(std::string& out, std::string_view key) {
    out += '"';
    AppendPrintable(out, key);
    out += '"';
}

std::string Quoted(std::string_view key) {
    std::string quoted;
    AppendQuoted(quoted, key);
    return quoted;
}

}  // namespace

std::string Describe(const Value& value) {
    switch (value.GetKind()) {
        case Value::Kind::Null:
            return "None";
        case Value::Kind::Bool:
            return value.AsBool() ? "True" : "False";
        case Value::Kind::Int:
            return std::to_string(value.AsInt());
        case Value::Kind::BigInt:
            return std::string(value.Digits());
        case Value::Kind::Double: {
            // The shortest of 15 to 17 digits that reads back as the same number.
            char text[32];
            // 0.1 reads back at 15 digits and shows as "0.1"; the sum 0.1 + 0.2 needs 17 and shows
            // as "0.30000000000000004". A NaN equals nothing, so the loop runs out and leaves the
            // 17-digit text.
            for (int digits = 15; digits <= 17; ++digits) {
                std::snprintf(text, sizeof text, "%.*g", digits, value.AsDouble());
                if (std::strtod(text, nullptr) == value.AsDouble()) {
                    break;
                }
            }
            return text;
        }
        case Value::Kind::Bytes: {
            const std::string_view bytes = value.AsBytes();
            // The cut is made on the raw bytes before escaping, so the shown text can be longer
            // than 60 characters.
            return bytes.size() <= kShownBytes ? Quoted(bytes)
                                               : Quoted(bytes.substr(0, kShownBytes)) + "...";
        }
        case Value::Kind::List:
            return "a list";
        case Value::Kind::Dict:
            return "a dictionary";
    }
    return "a value";
}

Field Field::operator[](std::string_view key) const {
    const Value* member = value != nullptr ? value->Find(key) : nullptr;
    // Built in place: most paths fit in the string's own storage and allocate nothing.
    std::string memberPath;
    // Four more characters cover two quotes and two brackets; escapes in the key may still make
    // the string grow.
    memberPath.reserve(path.size() + key.size() + 4);
    memberPath += path;
    // The first key is only quoted, later ones are bracketed too: "a" and then "b" give the path
    // "a"["b"].
    memberPath += path.empty() ? "" : "[";
    AppendQuoted(memberPath, key);
    memberPath += path.empty() ? "" : "]";
    return Field(member, file, std::move(memberPath));
}

Field Field::operator[](std::size_t index) const {
    // An index past the end, or a value that is not a list, gives an absent Field instead of
    // reading out of bounds.
    const Value* element =
        value != nullptr && value->IsList() && index < value->Size() ? &(*value)[index] : nullptr;
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, index);
    std::string elementPath;
    elementPath.reserve(path.size() + static_cast<std::size_t>(end.ptr - digits) + 2);
    elementPath += path;
    elementPath += '[';
    elementPath.append(digits, end.ptr);
    elementPath += ']';
    return Field(element, file, std::move(elementPath));
}

void Field::Refuse(const char* what) const {
    const std::string name =
        std::string(file) + ": " + (path.empty() ? std::string("the top-level value") : path);
    if (value == nullptr) {
        throw FieldError(name + " is missing");
    }
    throw FieldError(name + " is " + Describe(*value) + ", not " + what);
}

std::int64_t Field::Int(std::int64_t min, std::int64_t max, const char* what) const {
    // Refuse does not return, so the AsInt after it is reached only with an integer from min to
    // max, both included.
    if (value == nullptr || !value->IsInt() || value->AsInt() < min || value->AsInt() > max) {
        Refuse(what);
    }
    return value->AsInt();
}

std::optional<std::int64_t> Field::OptionalInt(std::int64_t min, std::int64_t max,
                                               const char* what) const {
    // Only absent and None become nullopt; a present value of the wrong kind or out of range still
    // throws through Int.
    return IsNone() ? std::nullopt : std::optional<std::int64_t>(Int(min, max, what));
}

double Field::Number(const char* what) const {
    if (value != nullptr && value->IsInt()) {
        return static_cast<double>(value->AsInt());
    }
    // A double must be finite: infinity and NaN are refused like a wrong kind.
    if (value == nullptr || !value->IsDouble() || !std::isfinite(value->AsDouble())) {
        Refuse(what);
    }
    return value->AsDouble();
}

std::optional<double> Field::OptionalNumber(const char* what) const {
    return IsNone() ? std::nullopt : std::optional<double>(Number(what));
}

bool Field::Bool() const {
    if (value != nullptr && value->IsBool()) {
        return value->AsBool();
    }
    // Of the integers just 0 and 1 pass; 2 is refused as not a flag.
    if (value == nullptr || !value->IsInt() || (value->AsInt() != 0 && value->AsInt() != 1)) {
        Refuse("a flag");
    }
    return value->AsInt() == 1;
}

std::optional<bool> Field::OptionalBool() const {
    return IsNone() ? std::nullopt : std::optional<bool>(Bool());
}

std::string_view Field::Bytes() const {
    if (value == nullptr || !value->IsBytes()) {
        Refuse("a string");
    }
    return value->AsBytes();
}

std::optional<std::string_view> Field::OptionalBytes() const {
    return IsNone() ? std::nullopt : std::optional<std::string_view>(Bytes());
}

const Value& Field::List() const {
    if (value == nullptr || !value->IsList()) {
        Refuse("a list");
    }
    return *value;
}

const Value& Field::Dict() const {
    if (value == nullptr || !value->IsDict()) {
        Refuse("a dictionary");
    }
    return *value;
}
