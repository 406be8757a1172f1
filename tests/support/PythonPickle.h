#pragma once

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

// Pickles loaded by Python's own pickle module, through tests/data/codec/pickle_load.py: each
// case is {"name", "pickle" (hex), "expected" (a Python expression of the value, Obj(module,
// class, state) for an instance) or "check" (a Python expression over the loaded value "got" that
// must be True)}; the result per case is {"name", "equal", "loaded", "opcodes"}.

inline std::string PickleHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

inline Json::Value PythonCase(const std::string& name, const std::string& pickle,
                              const std::string& expected, const char* kind = "expected") {
    Json::Value item;
    item["name"] = name;
    item["pickle"] = PickleHex(pickle);
    item[kind] = expected;
    return item;
}

// The results of the cases, an empty list when the script failed.
inline Json::Value LoadInPython(const Json::Value& cases) {
    char name[] = "/tmp/pickle-cases.XXXXXX";
    const int fd = mkstemp(name);
    std::ofstream(name) << Json::FastWriter().write(cases);
    close(fd);
    const std::string command =
        std::string("python3 '" TM_TEST_DATA "/codec/pickle_load.py' '") + name + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[65536];
    for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, got);
    }
    pipe.reset();
    std::remove(name);
    Json::Value results(Json::arrayValue);
    Json::Reader().parse(output, results);
    return results;
}
