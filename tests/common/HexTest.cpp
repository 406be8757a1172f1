/*
 * Checks hex encoding and decoding both ways: digits come out in lower case, go in in either case,
 * and malformed text yields no value, while empty text decodes to no bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Hex.h"

namespace {

using namespace std::string_literals;

TEST(HexTest, BytesAndDigitsRoundTrip) {
    const std::string bytes = "\x00\x01\x7f\x80\xfe\xff"s;
    EXPECT_EQ(BytesToHex(bytes), "00017f80feff");
    EXPECT_EQ(HexToBytes("00017f80feff"), bytes);
    EXPECT_EQ(HexToBytes("00017F80FEFF"), bytes);
    EXPECT_EQ(HexToBytes(""), ""s);
}

TEST(HexTest, MalformedDigitsGiveNothing) {
    for (const char* bad : {"0", "abc", "0g", "g0", " 0", "0x00", "--"}) {
        EXPECT_FALSE(HexToBytes(bad).has_value()) << bad;
    }
}

}  // namespace
