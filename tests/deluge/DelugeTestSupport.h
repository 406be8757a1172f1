#pragma once

#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "codec/BencodeDecoder.h"
#include "codec/PickleDecoder.h"
#include "common/Sha1.h"
#include "support/JsonBencode.h"

// Deluge's files written from JSON trees, for the tests: pickles of protocol 2 holding what
// Deluge's state holds (dicts, lists, str, int, float, bool and None).

// The info-hash of a metainfo tree, as the torrent id Deluge gives it (for a tree without an
// "info" dictionary, a hash of the whole).
inline std::string InfoHashOf(const Json::Value& torrent) {
    const bool hasInfo = torrent.isObject() && torrent.isMember("info");
    return Sha1Hex(Bencode(hasInfo ? torrent["info"] : torrent));
}

inline void AppendLittleEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void WritePickle(std::string& out, const Json::Value& value) {
    if (value.isObject()) {
        out += "}(";
        for (const std::string& key : value.getMemberNames()) {
            out += 'X';
            AppendLittleEndian(out, key.size(), 4);
            out += key;
            WritePickle(out, value[key]);
        }
        out += 'u';
    } else if (value.isArray()) {
        out += "](";
        for (const Json::Value& element : value) WritePickle(out, element);
        out += 'e';
    } else if (value.isString()) {
        out += 'X';
        AppendLittleEndian(out, value.asString().size(), 4);
        out += value.asString();
    } else if (value.isBool()) {
        out += value.asBool() ? '\x88' : '\x89';
    } else if (value.isNull()) {
        out += 'N';
    } else if (value.type() == Json::realValue) {
        const double number = value.asDouble();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        out += 'G';
        for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    } else {
        out += '\x8a';  // LONG1 of eight bytes: any 64-bit integer
        out += '\x08';
        AppendLittleEndian(out, static_cast<std::uint64_t>(value.asInt64()), 8);
    }
}

inline std::string Pickle(const Json::Value& value) {
    std::string out = "\x80\x02";
    WritePickle(out, value);
    return out + ".";
}
