/*
 * Parses bencoded text by recursive descent into a tree that tests can query. Bdecode starts at
 * offset 0, Value picks the type from the first byte and calls itself for nested elements, and
 * Number reads both integers and string lengths. They share one offset by reference, and each
 * leaves it just past what it consumed. The tree owns copies of its bytes, so it does not depend
 * on the input afterwards.
 */
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A bencoded value read back for the tests to look at, strict: integers, byte strings, lists and
// dictionaries whose keys must come in ascending order. Bdecode throws std::runtime_error on
// anything else, trailing bytes included.
struct Bdecoded {
    enum class Kind { Int, Bytes, List, Dict };

    // Tells which one of the fields below was filled; the others keep their defaults.
    Kind kind = Kind::Int;
    std::int64_t integer = 0;
    std::string bytes;
    std::vector<Bdecoded> list;
    std::map<std::string, Bdecoded> dict;

    bool Has(const std::string& key) const { return dict.count(key) != 0; }
    const Bdecoded& operator[](const std::string& key) const {
        const auto member = dict.find(key);
        if (kind != Kind::Dict || member == dict.end()) {
            throw std::runtime_error("no member " + key);
        }
        return member->second;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& member : dict) {
            keys.push_back(member.first);
        }
        return keys;
    }
    // Does not check kinds: an element that is not an integer contributes 0.
    std::vector<std::int64_t> Ints() const {
        std::vector<std::int64_t> values;
        for (const Bdecoded& element : list) {
            values.push_back(element.integer);
        }
        return values;
    }
    std::vector<std::string> Strings() const {
        std::vector<std::string> values;
        for (const Bdecoded& element : list) {
            values.push_back(element.bytes);
        }
        return values;
    }
};

namespace bdecoded_detail {

// Reads from at up to end and moves at past it: for "i42e" with at 1, stop is 3, the result 42 and
// at becomes 4.
inline std::int64_t Number(std::string_view text, std::size_t& at, char end) {
    const std::size_t stop = text.find(end, at);
    if (stop == std::string::npos || stop == at) {
        throw std::runtime_error("bad number");
    }
    const std::int64_t value = std::stoll(std::string(text.substr(at, stop - at)));
    at = stop + 1;
    return value;
}

inline Bdecoded Value(std::string_view text, std::size_t& at) {
    Bdecoded value;
    if (at >= text.size()) {
        throw std::runtime_error("cut short");
    }
    const char type = text[at];
    if (type == 'i') {
        ++at;
        value.integer = Number(text, at, 'e');
    } else if (type == 'l' || type == 'd') {
        value.kind = type == 'l' ? Bdecoded::Kind::List : Bdecoded::Kind::Dict;
        // Only the opening letter is skipped here; the nested Value calls move at forward.
        for (++at; at < text.size() && text[at] != 'e';) {
            if (type == 'l') {
                value.list.push_back(Value(text, at));
                continue;
            }
            const Bdecoded key = Value(text, at);
            // The map's last key is the one added before, so "<=" refuses duplicates as well as
            // descending keys.
            if (key.kind != Bdecoded::Kind::Bytes ||
                (!value.dict.empty() && key.bytes <= value.dict.rbegin()->first)) {
                throw std::runtime_error("bad or unsorted key");
            }
            value.dict.emplace(key.bytes, Value(text, at));
        }
        // The loop ended at the closing 'e' or at the end of the text; the increment steps over
        // the 'e'.
        if (at++ >= text.size()) {
            throw std::runtime_error("cut short");
        }
    } else {
        value.kind = Bdecoded::Kind::Bytes;
        const std::size_t length = static_cast<std::size_t>(Number(text, at, ':'));
        // at cannot exceed the size here, so the subtraction does not wrap, as at + length could.
        // A negative length has become a huge unsigned one and is refused too.
        if (length > text.size() - at) {
            throw std::runtime_error("cut short");
        }
        value.bytes = text.substr(at, length);
        at += length;
    }
    return value;
}

}  // namespace bdecoded_detail

inline Bdecoded Bdecode(std::string_view text) {
    std::size_t at = 0;
    Bdecoded value = bdecoded_detail::Value(text, at);
    if (at != text.size()) {
        throw std::runtime_error("trailing bytes");
    }
    return value;
}
