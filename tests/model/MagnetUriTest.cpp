/*
 * Runs ParseMagnetUri over one table of links, both accepted and refused. An accepted link is
 * compared by info-hash, display name and tracker list; a refused one must throw an Exception with
 * the exact text in the table. Hexadecimal and base32 hashes in either letter case must come out
 * as the same lower-case hexadecimal string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Exception.h"
#include "model/MagnetUri.h"

namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef01234567";

// For accepted links, name is the decoded text: "+" becomes a space and "%2B" a plus, while broken
// escapes such as "%zz%4" stay as written.
struct Case {
    std::string uri;
    std::string infoHash;  // empty: refused, and then name holds the reason
    std::string name;
    std::vector<std::string> trackers;
};

TEST(MagnetUri, ParsesHashNameAndTrackers) {
    const Case cases[] = {
        {"magnet:?xt=urn:btih:" + kHex, kHex, "", {}},
        {"magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567", kHex, "", {}},
        // base32 of the same 20 bytes
        {"magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", kHex, "", {}},
        {"magnet:?xt=urn:btih:aeruKZ4JVPG66AJDIVTYTK6N54ASGRLH", kHex, "", {}},
        {"magnet:?dn=My%20Film+2024%2B&xt=urn:btih:" + kHex +
             "&tr=http%3A%2F%2Ft.example%2Fannounce&tr=udp://u.example:80&x.pe=1.2.3.4:5",
         kHex,
         "My Film+2024+",
         {"http://t.example/announce", "udp://u.example:80"}},
        {"magnet:?xt=urn:btmh:1220abcd&xt=urn:btih:" + kHex + "&dn=%zz%4", kHex, "%zz%4", {}},
        {"magnet:?dn=%C3%A9t%C3%A9&xt=urn:btih:" + kHex, kHex, "\xc3\xa9t\xc3\xa9", {}},
        {"http://example.org/?xt=urn:btih:" + kHex, "", "not a magnet link", {}},
        {"magnet:?dn=x", "", "magnet link has no xt=urn:btih: info-hash", {}},
        {"magnet:?xt=urn:btih:" + kHex.substr(1),
         "",
         "magnet link has no xt=urn:btih: info-hash",
         {}},
        {"magnet:?xt=urn:btih:" + kHex.substr(1) + "g",
         "",
         "magnet link has no xt=urn:btih: info-hash",
         {}},
        {"magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRL1",
         "",
         "magnet link has no xt=urn:btih: info-hash",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // One loop serves both kinds of case: a link that should be refused but parses fails on
        // the comparisons below, since its expected hash is empty.
        try {
            const MagnetUri magnet = ParseMagnetUri(c.uri);
            EXPECT_EQ(magnet.infoHash, c.infoHash);
            EXPECT_EQ(magnet.name, c.name);
            EXPECT_EQ(magnet.trackers, c.trackers);
        } catch (const Exception& error) {
            // Reports a good link that was refused; without it only the text mismatch would show.
            EXPECT_TRUE(c.infoHash.empty()) << error.what();
            EXPECT_EQ(error.what(), c.name);
        }
    }
}

}  // namespace
