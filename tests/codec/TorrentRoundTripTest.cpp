/*
 * Has transmission-create turn a small payload into a .torrent file and decodes that file, so the
 * decoder meets bytes that no helper of these tests encoded. In both tests TempDir gives the place
 * to work, MakeTorrent writes the payload and runs the program, ReadFile loads the result and
 * DecodeBencode parses it. Without the program installed MakeTorrent returns an empty string and
 * the test stops at its assertion.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/BencodeDecoder.h"

namespace {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable string. On
        // failure path stays empty, which the tests assert on and the destructor takes as nothing
        // to remove.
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
        // i * 7 alone repeats every 256 bytes, which would make every full 16 KiB piece of this
        // file identical. The i / 251 term shifts the pattern so that pieces differ.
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

TEST(TorrentRoundTrip, RealMetainfoDecodesWithItsOwnBytes) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string torrent = MakeTorrent(dir);
    ASSERT_FALSE(torrent.empty()) << "transmission-create failed (package transmission-cli)";
    const std::string original = ReadFile(torrent);

    const Document document = DecodeBencode(original);
    const Value& info = *document.Root().Find("info");
    EXPECT_EQ(info.Find("name")->AsBytes(), "payload");
    EXPECT_EQ(info.Find("piece length")->AsInt(), 16384);
    ASSERT_EQ(info.Find("files")->Size(), 2u);
    EXPECT_EQ((*(*info.Find("files"))[1].Find("path"))[1].AsBytes(), "b.txt");
    const std::string_view pieces = info.Find("pieces")->AsBytes();
    // 606000 bytes rounded up to 16384-byte pieces give 37, at 20 bytes of SHA-1 each: 740.
    EXPECT_EQ(pieces.size(), 20u * ((600000 + 6000 + 16383) / 16384));
    EXPECT_NE(pieces.find('\0'), std::string::npos);
    EXPECT_NE(original.find(pieces), std::string::npos);
    EXPECT_EQ(document.Root().Raw(), original);
    // "4:infod" is seven characters long, so adding 6 lands on the "d" that opens the dictionary.
    EXPECT_EQ(original.find(info.Raw()), original.find("4:infod") + 6);
}

TEST(TorrentRoundTrip, WhatFollowsTheValueIsIgnored) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string torrent = MakeTorrent(dir);
    ASSERT_FALSE(torrent.empty());
    const std::string original = ReadFile(torrent);
    const Document document = DecodeBencode(original + "i42e");
    EXPECT_EQ(document.Root().Raw(), original);
}

}  // namespace
