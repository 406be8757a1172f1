#include <gtest/gtest.h>

#include <string>

#include "common/Hex.h"
#include "common/Sha1.h"
#include "qbittorrent/TorrentFiles.h"

namespace {

// An "info" dictionary with "name" before "length": not canonical bencode.
const std::string kUnsortedInfo = "d4:name1:x6:lengthi5e12:piece lengthi16384e6:pieces0:e";
const std::string kSortedInfo = "d6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces0:e";

Box BoxOf(const std::string& metainfo, const std::string& hashedInfo) {
    Box box;
    box.metainfo = metainfo;
    box.infoHash = BytesToHex(Sha1(hashedInfo));
    return box;
}

// qBittorrent refuses a ".torrent" whose info dictionary, hashed as it is, is not the id.
TEST(TorrentFilesTest, MetainfoIsReencodedOnlyWhenThatGivesTheId) {
    // Top-level keys out of order too: kept as they are whenever "info" is left alone.
    const std::string unsorted = "d4:infod" + kUnsortedInfo.substr(1) + "7:comment1:ce";
    const std::string sorted = "d4:infod" + kSortedInfo.substr(1) + "7:comment1:ce";
    EXPECT_EQ(QBittorrentMetainfo(BoxOf(unsorted, kSortedInfo)),
              "d7:comment1:c4:info" + kSortedInfo + "e");
    EXPECT_EQ(QBittorrentMetainfo(BoxOf(unsorted, kUnsortedInfo)), unsorted);
    EXPECT_EQ(QBittorrentMetainfo(BoxOf(sorted, kSortedInfo)), sorted);
    EXPECT_EQ(QBittorrentMetainfo(BoxOf(sorted, "something else")), sorted);
}

}  // namespace
