// Pickles found by fuzzing, or built after them, that made an earlier decoder allocate far more
// than their size. Texts that STACK_GLOBAL doubles must stop at the expansion limit; keys and
// states used many times are shared, so those pickles decode to their small result.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"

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

TEST(PickleExpansion, DoubledTextsStopAtTheLimit) {
    // STACK_GLOBAL joins two names taken from the stack: DUP and STACK_GLOBAL double a text.
    try {
        DecodePickle("\x80\x02X" + Length(1) + "a" + Repeat("2\x93", 40) + ".");
        FAIL() << "no failure";
    } catch (const DecodeError& error) {
        EXPECT_STREQ(error.what(), "pickle data repeats shared values too often");
    }
    // The fuzzer's input doubles names that are not strings; it is refused before that.
    EXPECT_THROW(DecodePickle(FuzzInput()), DecodeError);
}

TEST(PickleExpansion, SharedKeysAndStatesStaySmall) {
    // Every SETITEM names the same long key; every BUILD gives None the same state.
    const Document keys =
        DecodePickle("\x80\x02}" + kLongKey + "q\x01" + "0" + Repeat("h\x01Ns", 2000) + ".");
    EXPECT_EQ(keys.Root().Size(), 1u);
    const Document states = DecodePickle("\x80\x02}q\x05" + kLongKey + "Ns" +
                                         Repeat("Nh\x05"
                                                "b0",
                                                2000) +
                                         ".");
    EXPECT_EQ(states.Root().Size(), 1u);
}

}  // namespace
