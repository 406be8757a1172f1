/*
 * Formats a magnet link, compares the exact text and parses it back to the same fields. Everything
 * outside the unreserved characters is percent-encoded byte by byte, so the two UTF-8 bytes of é
 * become %C3%A9.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/MagnetLink.h"
#include "model/MagnetUri.h"

namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

TEST(MagnetLinkTest, FormatsWhatTheParserReadsBack) {
    const MagnetUri magnet{kHash, "Name é&=+", {"http://t/a?x=1", "udp://u:2"}};
    const std::string text = FormatMagnetLink(magnet);
    EXPECT_EQ(text, "magnet:?xt=urn:btih:" + kHash +
                        "&dn=Name%20%C3%A9%26%3D%2B&tr=http%3A%2F%2Ft%2Fa%3Fx%3D1"
                        "&tr=udp%3A%2F%2Fu%3A2");
    const MagnetUri again = ParseMagnetUri(text);
    EXPECT_EQ(again.infoHash, kHash);
    EXPECT_EQ(again.name, magnet.name);
    EXPECT_EQ(again.trackers, magnet.trackers);
    // An empty name and an empty tracker list leave out dn and tr altogether.
    EXPECT_EQ(FormatMagnetLink({kHash, "", {}}), "magnet:?xt=urn:btih:" + kHash);
}

}  // namespace
