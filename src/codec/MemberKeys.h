#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

// Member names for the decoders. Real files use a small vocabulary of member names many times
// over (every torrent's state has the same ones), so a name met more than once is kept once for
// the whole process, and members are added under that text without the JSON library copying it
// for every member and every copy of a tree. The kept texts are never freed, and their number
// and size are bounded; a name that is not kept (met once, past the bound, long, or holding a
// NUL byte) is copied into the tree as usual. The trees read the same either way. Thread-safe.

// The member of object (an object or null, which becomes an empty object) named by the bytes
// from begin to end, added as null when the object has none; as Json::Value::demand.
Json::Value& MemberSlot(Json::Value& object, const char* begin, const char* end);

// A member name looked up once and then used for many objects. Copyable; the kept text it may
// refer to lives as long as the process.
class MemberName {
public:
    MemberName(const char* begin, const char* end);

    std::size_t Size() const { return text.size(); }

    // As MemberSlot with this name, which is kept from its second use on.
    Json::Value& In(Json::Value& object);

private:
    std::string text;
    const char* kept = nullptr;  // nullptr while the name is not kept
    unsigned uses = 0;
};
