/*
 * Checks that a magnet link is read into a lowercase hex hash, a name and a list of trackers, and
 * that a link formatted from these parts reads back with the same name and trackers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transmission/MagnetLink.h"

namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

TEST(MagnetLinkTest, ReadsHashNameAndTrackers) {
    // In the last case "+" stays a plus, "%20" becomes a space, a "%" without two digits after it
    // is kept, and "tr" and "tr.1" both add a tracker.
    const struct {
        std::string text;
        std::string name;
        std::vector<std::string> trackers;
    } cases[] = {
        {"magnet:?xt=urn:btih:" + kHash, "", {}},
        {"magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567", "", {}},
        // The same 20 bytes in base32.
        {"magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", "", {}},
        {"magnet:?dn=A+B%20C%&tr=udp%3A%2F%2Fx%3A1&xt=urn:btih:" + kHash + "&tr.1=http://y",
         "A+B C%",
         {"udp://x:1", "http://y"}},
    };
    for (const auto& c : cases) {
        const auto link = ParseMagnetLink(c.text);
        ASSERT_TRUE(link) << c.text;
        EXPECT_EQ(link->infoHash, kHash) << c.text;
        EXPECT_EQ(link->name, c.name) << c.text;
        EXPECT_EQ(link->trackers, c.trackers) << c.text;
    }
    // Refused for having no xt, too short a hash, another scheme or another hash type.
    for (const std::string& text :
         std::vector<std::string>{"", "magnet:?dn=x", "magnet:?xt=urn:btih:0123", "http://x",
                                  "magnet:?xt=urn:sha1:" + kHash}) {
        EXPECT_FALSE(ParseMagnetLink(text)) << text;
    }
}

TEST(MagnetLinkTest, FormatsWhatItReads) {
    const MagnetLink link{kHash, "Name é&=", {"http://t/a?x=1", "udp://u:2"}};
    const std::string text = FormatMagnetLink(link);
    EXPECT_EQ(text,
              "magnet:?xt=urn:btih:" + kHash +
                  "&dn=Name%20%C3%A9%26%3D&tr=http%3A%2F%2Ft%2Fa%3Fx%3D1&tr=udp%3A%2F%2Fu%3A2");
    const auto again = ParseMagnetLink(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, link.name);
    EXPECT_EQ(again->trackers, link.trackers);
}

}  // namespace
