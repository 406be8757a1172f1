#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "codec/BencodeCodec.h"

namespace {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/tm-codec-XXXXXX";
        path = mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A payload of two files whose 16 KiB pieces give a "pieces" string with NUL bytes in it.
std::string MakeTorrent(const TempDir& dir) {
    const std::string payload = dir.path + "/payload";
    std::system(("mkdir -p '" + payload + "/sub'").c_str());
    std::string bytes(600000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    WriteFile(payload + "/a.bin", bytes);
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "hello\n";
    WriteFile(payload + "/sub/b.txt", text);
    const std::string torrent = dir.path + "/payload.torrent";
    const std::string command =
        "transmission-create -s 16 -c 'round trip' -t "
        "udp://127.0.0.1:6969/announce -o '" +
        torrent + "' '" + payload + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? torrent : std::string();
}

TEST(TorrentRoundTrip, RealMetainfoDecodesAndEncodesToIdenticalBytes) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string torrent = MakeTorrent(dir);
    ASSERT_FALSE(torrent.empty()) << "transmission-create failed (package transmission-cli)";
    const std::string original = ReadFile(torrent);

    std::ifstream in(torrent, std::ios::binary);
    in.exceptions(std::ios::failbit | std::ios::badbit);
    Json::Value metainfo;
    BencodeCodec().Decode(in, metainfo);
    EXPECT_EQ(in.rdbuf()->sgetc(), std::char_traits<char>::eof());

    const Json::Value& info = metainfo["info"];
    EXPECT_EQ(info["name"].asString(), "payload");
    EXPECT_EQ(info["piece length"].asInt64(), 16384);
    EXPECT_EQ(info["files"].size(), 2u);
    EXPECT_EQ(info["files"][1]["path"][1].asString(), "b.txt");
    const std::string pieces = info["pieces"].asString();
    EXPECT_EQ(pieces.size(), 20u * ((600000 + 6000 + 16383) / 16384));
    EXPECT_NE(pieces.find('\0'), std::string::npos);
    EXPECT_NE(original.find(pieces), std::string::npos);

    std::ostringstream out;
    BencodeCodec().Encode(out, metainfo);
    EXPECT_EQ(out.str(), original);
}

TEST(TorrentRoundTrip, DecodingLeavesWhatFollowsTheValue) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string torrent = MakeTorrent(dir);
    ASSERT_FALSE(torrent.empty());
    const std::string original = ReadFile(torrent);
    std::istringstream in(original + "i42e");
    Json::Value first;
    Json::Value second;
    BencodeCodec().Decode(in, first);
    BencodeCodec().Decode(in, second);
    EXPECT_EQ(first["info"]["name"].asString(), "payload");
    EXPECT_EQ(second.asInt64(), 42);
}

}  // namespace
