#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/Value.h"
#include "common/Exception.h"

// A failed typed read. what() names the file, the key path and the offending value, e.g.
// "torrents.fastresume: \"added_time\" is -5, not a time".
class FieldError : public Exception {
public:
    using Exception::Exception;
};

// A value reached through a key path, for reads that name what they read. A Field refers to its
// Value and so lives no longer than the Value's Document; it is cheap to copy. Looking up a key
// that is not there (or in a value that is not a dictionary) gives an absent Field.
//
// The typed reads return the value, or throw FieldError with the reason when the value is
// missing, of another kind or out of range. The Optional reads take an absent value (and a
// pickled None) as no value. Numbers are never truncated: an integer read is refused when the
// value is a fraction, a real read keeps the fraction.
class Field {
public:
    // The root value of a file; file names it in messages and must outlive the Field and every
    // Field taken from it.
    Field(const Value& root, std::string_view file) : value(&root), file(file) {}

    Field operator[](std::string_view key) const;
    Field operator[](std::size_t index) const;

    bool IsAbsent() const { return value == nullptr; }
    // Absent or None.
    bool IsNone() const { return value == nullptr || value->IsNull(); }
    const Value* Get() const { return value; }
    const std::string& Path() const { return path; }

    // An integer from min to max; what names the kind of number in the message ("a time").
    std::int64_t Int(std::int64_t min, std::int64_t max, const char* what) const;
    std::optional<std::int64_t> OptionalInt(std::int64_t min, std::int64_t max,
                                            const char* what) const;
    // An integer or a real, finite.
    double Number(const char* what) const;
    std::optional<double> OptionalNumber(const char* what) const;
    // A bool, or an integer 0 or 1 (libtorrent's flags).
    bool Bool() const;
    std::optional<bool> OptionalBool() const;
    std::string_view Bytes() const;
    std::optional<std::string_view> OptionalBytes() const;
    const Value& List() const;
    const Value& Dict() const;

    // Throws FieldError "<file>: <path> is <value>, not <what>".
    [[noreturn]] void Refuse(const char* what) const;

private:
    Field(const Value* value, std::string_view file, std::string path)
        : value(value), file(file), path(std::move(path)) {}

    const Value* value;
    std::string_view file;
    std::string path;  // empty for the root
};

// A value as a message shows it: numbers as written, strings quoted (control bytes escaped,
// cut after 60 bytes), None, True and False as Python writes them, containers by their kind.
std::string Describe(const Value& value);
