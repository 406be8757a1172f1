/*
 * Compares Sha1Hex with the published SHA-1 digests of two inputs and checks that a NUL does not
 * end the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Sha1.h"

namespace {

using namespace std::string_literals;

TEST(Sha1Hex, KnownDigests) {
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(Sha1Hex("a\0b"s), Sha1Hex("a"));  // every byte counts, NUL included
}

}  // namespace
