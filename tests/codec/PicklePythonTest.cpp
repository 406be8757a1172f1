// The decoder against Python's own pickle module: pickles that this machine's python3 writes with
// protocols 0, 2, 3, 4 and 5 decode to the tree of what pickle.loads gives back.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "codec/CodecTestSupport.h"
#include "codec/PickleDecoder.h"
#include "support/PythonPickle.h"

namespace {

// Returns all that the command prints to standard output. Its exit status is not looked at, so a
// command that fails shows up only through empty or incomplete output.
std::string RunCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[65536];
    // Appends by count, not as C strings, so NUL bytes in the output would be kept. A pipe that
    // did not open ends the loop at once and gives an empty result.
    for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, got);
    }
    return output;
}

// Python runs once and both tests share the parsed result. Output that is not JSON makes JsonOf
// throw; the static then stays unset, and the next call runs the script again.
const Json::Value& PythonCases() {
    static const Json::Value cases =
        JsonOf(RunCommand("python3 '" TM_TEST_DATA "/codec/pickle_cases.py'"));
    return cases;
}

// Turns two digits at a time into one byte: "80" parses as 128 and becomes the byte 0x80. An odd
// last digit is dropped, and empty text gives no bytes.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The tree with every string and member name replaced by the hex of its bytes, the form the
// Python side writes its expectations in.
Json::Value HexStrings(const Json::Value& value) {
    // Hex keeps the comparison exact for strings whose bytes are no valid text and could not stand
    // in JSON as they are.
    if (value.isString()) {
        return PickleHex(value.asString());
    }
    // Numbers, booleans and null leave through this copy unchanged. Array elements are replaced in
    // it one by one, but an object has to be rebuilt from empty, because its member names change
    // too.
    Json::Value result = value;
    if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) result[i] = HexStrings(value[i]);
    } else if (value.isObject()) {
        result = Json::Value(Json::objectValue);
        for (auto member = value.begin(); member != value.end(); ++member) {
            result[PickleHex(member.name())] = HexStrings(*member);
        }
    }
    return result;
}

TEST(PicklePython, EveryCaseDecodesAsPythonLoadsIt) {
    const Json::Value& cases = PythonCases();
    // A script that yields too few cases must fail here, since the loop below would pass over an
    // empty list without checking anything.
    ASSERT_GE(cases.size(), 50u) << "python3 '" TM_TEST_DATA "/codec/pickle_cases.py' failed";
    for (const Json::Value& item : cases) {
        const std::string bytes = Unhex(item["pickle"].asString());
        Json::Value value;
        try {
            // The decoded document is a temporary that ends with this statement; the tree made
            // from it holds its own copies and stays usable.
            value = ToJson(DecodePickle(bytes + "rest").Root());  // what follows STOP is left
        } catch (const std::exception& error) {
            ADD_FAILURE() << item["name"].asString() << ": " << error.what();
            // Without this, the null left in value would be compared as well and report the same
            // case twice.
            continue;
        }
        EXPECT_PRED2(SameTree, HexStrings(value), item["expected"]) << item["name"].asString();
    }
}

TEST(PicklePython, CasesCoverTheOpcodeFamilies) {
    // Collects the opcodes over all cases together: a single case need not hold many, but each
    // name below must occur somewhere. This catches a Python that no longer writes an opcode,
    // which the decoding test alone would not notice.
    std::set<std::string> seen;
    for (const Json::Value& item : PythonCases()) {
        for (const Json::Value& name : item["opcodes"]) seen.insert(name.asString());
    }
    for (const char* name : {"PROTO",
                             "FRAME",
                             "BININT",
                             "BININT1",
                             "BININT2",
                             "LONG",
                             "LONG1",
                             "LONG4",
                             "BINFLOAT",
                             "FLOAT",
                             "BINUNICODE",
                             "UNICODE",
                             "BINBYTES",
                             "SHORT_BINBYTES",
                             "SHORT_BINUNICODE",
                             "BYTEARRAY8",
                             "NEWTRUE",
                             "NEWFALSE",
                             "TUPLE1",
                             "TUPLE2",
                             "TUPLE3",
                             "APPENDS",
                             "SETITEMS",
                             "EMPTY_SET",
                             "ADDITEMS",
                             "FROZENSET",
                             "BINPUT",
                             "LONG_BINPUT",
                             "BINGET",
                             "LONG_BINGET",
                             "MEMOIZE",
                             "GLOBAL",
                             "STACK_GLOBAL",
                             "NEWOBJ",
                             "NEWOBJ_EX",
                             "REDUCE",
                             "BUILD",
                             "PUT",
                             "GET",
                             "INT"}) {
        EXPECT_EQ(seen.count(name), 1u) << name;
    }
}

}  // namespace
