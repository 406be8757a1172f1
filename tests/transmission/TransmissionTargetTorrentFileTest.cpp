/*
 * Checks what RewrittenTorrentFile returns for a box: the bytes of a .torrent file to write, or
 * nullopt when the existing metainfo can stay as it is. Boxes from Magnet have no metainfo, so
 * their file is built from hash, name and trackers; boxes from WithMetainfo have one, of which
 * only the tracker entries may be replaced. Expected files are spelled out as bencoded text, since
 * the exact bytes count. Trackers are a list of tiers, each a list of URLs, and empty tiers are
 * ignored throughout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/FakeBoxIterator.h"
#include "support/RewrittenTorrent.h"
#include "transmission/TransmissionTargetTorrentFile.h"

namespace {

using namespace std::string_literals;

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
// The same hash as kHash in raw form, 20 bytes for the 40 hexadecimal digits. The magnet file
// stores this form.
const std::string kHashBytes =
    "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67"s;

// The metainfo is left unset, which is what sends the box down the magnet path.
Box Magnet(const std::string& name, std::vector<std::vector<std::string>> trackers) {
    Box box;
    box.infoHash = kHash;
    box.magnetUri = "magnet:?xt=urn:btih:" + kHash;
    box.name = name;
    box.trackers = std::move(trackers);
    return box;
}

// Returns the message instead of checking it, so that a test can compare all of it or only its
// start. If nothing is thrown, the placeholder fails the comparison with a readable text.
std::string Error(const Box& box) {
    try {
        RewrittenTorrentFile(box);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// The forms Transmission 3.00 writes for a magnet without metadata, and 3.00 and 4 load.
TEST(TorrentFileTest, MagnetWithoutMetadata) {
    // Leaves the inner dictionary open. In the expected files the first "e" of the final "ee"
    // closes it, the second closes the outer one.
    const std::string info = "11:magnet-infod12:display-name9:Some Name9:info_hash20:" + kHashBytes;
    const std::string one = "http://127.0.0.1:6969/announce";
    const std::string two = "udp://127.0.0.1:6970";
    struct Case {
        Box box;
        std::string file;
    };
    // A single tracker is written as "announce" alone, two or more as "announce-list" alone.
    // {{one}, {two}} gives two inner lists, {{one, two}} gives one list with both. Empty tiers are
    // dropped before counting, so {{}, {one}, {}} is a single tracker again. An empty name leaves
    // out "display-name".
    const std::vector<Case> cases = {
        {Magnet("Some Name", {{one}}), "d8:announce30:" + one + info + "ee"},
        {Magnet("Some Name", {{one}, {two}}),
         "d13:announce-listll30:" + one + "el20:" + two + "ee" + info + "ee"},
        {Magnet("Some Name", {{one, two}}),
         "d13:announce-listll30:" + one + "20:" + two + "ee" + info + "ee"},
        {Magnet("Some Name", {{}, {one}, {}}), "d8:announce30:" + one + info + "ee"},
        {Magnet("Some Name", {}), "d" + info + "ee"},
        {Magnet("", {}), "d11:magnet-infod9:info_hash20:" + kHashBytes + "ee"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RewrittenTorrentFile(c.box), c.file) << c.file;
    }
}

TEST(TorrentFileTest, NeitherMetadataNorMagnetIsRefused) {
    Box box = Magnet("n", {});
    // With no metainfo either, the box has nothing left to build a file from.
    box.magnetUri.clear();
    EXPECT_EQ(Error(box), "Neither a .torrent file nor a magnet link");
    box = Magnet("n", {});
    // The link is set again here, so it is the hash that is refused. Raw bytes can only be made
    // from the full 40 digits.
    box.infoHash = "0123";
    EXPECT_EQ(Error(box), "Info-hash is not 40 hexadecimal digits: \"0123\"");
}

// A metainfo with unsorted top-level keys, an "info" dictionary that is not canonical (keys out
// of order) and members a client may add ("comment", "url-list").
const std::string kInfo =
    "d4:name1:a12:piece lengthi16384e6:lengthi5e6:pieces20:" + std::string(20, 'p') + "e";
const std::string kMetainfo = "d8:url-listl13:http://seed/ae4:info" + kInfo +
                              "8:announce11:http://a/an13:announce-listll11:http://a/anel11:"
                              "http://b/anee7:comment2:hie";

// The given trackers replace those of the helper box and stand for the source's own list, which is
// compared with the one in the metainfo.
Box WithMetainfo(const std::string& metainfo, std::vector<std::vector<std::string>> trackers) {
    Box box = MakeTorrentBox("a", kHash);
    box.metainfo = metainfo;
    box.trackers = std::move(trackers);
    return box;
}

TEST(TorrentFileTest, UnchangedTrackersKeepTheFileAsItIs) {
    const std::string announceOnly = "d8:announce11:http://a/an4:info" + kInfo + "e";
    const std::string emptyList = "d8:announce11:http://a/an13:announce-listle4:info" + kInfo + "e";
    // No tiers, or only empty ones, mean that the source has no list of its own. A lone "announce"
    // equals one tier with one URL, also beside an empty "announce-list". The last box would throw
    // if it were decoded.
    const std::vector<Box> cases = {
        WithMetainfo(kMetainfo, {}),
        WithMetainfo(kMetainfo, {{}}),
        WithMetainfo(kMetainfo, {{"http://a/an"}, {"http://b/an"}}),
        WithMetainfo(kMetainfo, {{"http://a/an"}, {}, {"http://b/an"}}),
        WithMetainfo(announceOnly, {{"http://a/an"}}),
        WithMetainfo(emptyList, {{"http://a/an"}}),
        // Not even decoded without a list of the source's own.
        WithMetainfo("not bencoding", {}),
    };
    for (const Box& box : cases) {
        EXPECT_EQ(RewrittenTorrentFile(box), std::nullopt) << box.metainfo;
    }
}

// The source's list replaces the metainfo's; every other member keeps its bytes, above all the
// non-canonical "info", so that the info-hash stays.
TEST(TorrentFileTest, ChangedTrackersReplaceAnnounceAndAnnounceList) {
    // The members that stay, in sorted order and behind the two tracker keys, although kMetainfo
    // has them unsorted. The bytes inside "info" are not sorted: the info-hash is computed over
    // them.
    const std::string rest = "7:comment2:hi4:info" + kInfo + "8:url-listl13:http://seed/ae";
    struct Case {
        std::string metainfo;
        std::vector<std::vector<std::string>> trackers;
        std::string file;
    };
    // The first URL of the first tier becomes "announce". Unlike in the magnet form,
    // "announce-list" is written beside it even for a single tracker. In
    // "passkey=113:announce-list" the URL ends after its 21 bytes, at the first 1, and 13 is the
    // length of the next key. Tracker entries of the wrong type, such as i3e, are replaced as if
    // absent.
    const std::vector<Case> cases = {
        {kMetainfo,
         {{"http://b/an"}, {"http://a/an"}},
         "d8:announce11:http://b/an13:announce-listll11:http://b/anel11:http://a/anee" + rest +
             "e"},
        {kMetainfo,
         {{"http://c/an?passkey=1", "udp://d:1"}},
         "d8:announce21:http://c/an?passkey=113:announce-listll21:http://c/an?passkey=1"
         "9:udp://d:1ee" +
             rest + "e"},
        // No trackers in the metainfo at all, or none that a client could use.
        {"d4:info" + kInfo + "e",
         {{"http://new/"}},
         "d8:announce11:http://new/13:announce-listll11:http://new/ee4:info" + kInfo + "e"},
        {"d8:announcei3e13:announce-listli1ee4:info" + kInfo + "e",
         {{"http://new/"}},
         "d8:announce11:http://new/13:announce-listll11:http://new/ee4:info" + kInfo + "e"},
        // The same URLs in other tiers are another list.
        {"d8:announce11:http://a/an13:announce-listll11:http://a/an11:http://b/aneee",
         {{"http://a/an"}, {"http://b/an"}},
         "d8:announce11:http://a/an13:announce-listll11:http://a/anel11:http://b/aneee"},
    };
    for (const Case& c : cases) {
        // A nullopt would fail here too, as it never equals a string.
        EXPECT_EQ(RewrittenTorrentFile(WithMetainfo(c.metainfo, c.trackers)), c.file) << c.metainfo;
    }
}

TEST(TorrentFileTest, DamagedMetainfoIsRefusedWhenTrackersMustChange) {
    // A dictionary cut short, a well-formed list where a dictionary is needed, and plain text. The
    // new tracker forces the metainfo to be decoded.
    for (const std::string& metainfo : {"d4:infod"s, "l4:infoe"s, "not bencoding"s}) {
        const std::string error = Error(WithMetainfo(metainfo, {{"http://new/"}}));
        // rfind with position 0 can match only at the very start, so this tests the prefix and
        // leaves the detail after the colon open.
        EXPECT_EQ(error.rfind("The .torrent file is not a bencoded dictionary: ", 0), 0u)
            << metainfo << ": " << error;
    }
}

}  // namespace
