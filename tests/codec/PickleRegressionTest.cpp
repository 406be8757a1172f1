// Pickles found by fuzzing, or built after them, that made the decoder allocate far more than
// their size: each must now fail with the expansion limit's message.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "codec/PickleCodec.h"

namespace {

// A four-byte little-endian length.
std::string Length(std::uint32_t length) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(length >> (8 * i) & 0xFF));
    }
    return bytes;
}

std::string Repeat(const std::string& part, int times) {
    std::string bytes;
    for (int i = 0; i < times; ++i) {
        bytes += part;
    }
    return bytes;
}

const std::string kLongKey = "X" + Length(8192) + std::string(8192, 'k');

std::string FuzzInput() {
    std::ifstream file(TM_SOURCE_DIR "/fuzz/corpus/pickle/regression-stack-global-doubling",
                       std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Case {
    const char* name;
    std::string pickle;
};

class PickleExpansion : public testing::TestWithParam<Case> {};

TEST_P(PickleExpansion, StopsAtTheLimit) {
    std::istringstream stream(GetParam().pickle, std::ios::binary);
    Json::Value value;
    try {
        PickleCodec().Decode(stream, value);
        FAIL() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Pickle data repeats shared values too often");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, PickleExpansion,
    testing::Values(
        // STACK_GLOBAL joins two names taken from the stack: DUP and STACK_GLOBAL double a text.
        Case{"StackGlobalOfAFuzzer", FuzzInput()},
        Case{"StackGlobalDoubling", "\x80\x02X" + Length(1) + "a" + Repeat("2\x93", 40) + "."},
        // Every SETITEM copies its key's text into the dict.
        Case{"SetItemCopiesKeys",
             "\x80\x02}" + kLongKey + "q\x01" + "0" + Repeat("h\x01Ns", 2000) + "."},
        // Every BUILD copies the state's member names.
        Case{"BuildCopiesNames", "\x80\x02}q\x05" + kLongKey + "Ns" +
                                     Repeat("Nh\x05"
                                            "b0",
                                            2000) +
                                     "."}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
