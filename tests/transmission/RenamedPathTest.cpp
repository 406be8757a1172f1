/*
 * Checks which renamed file paths count as staying below the download directory, and that building
 * a resume record throws on one that does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/RenamedPath.h"
#include "support/FakeBoxIterator.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

using namespace std::string_literals;

TEST(RenamedPathTest, OnlyPathsBelowTheDownloadDirectoryPass) {
    // Whole path components decide: "..file" and "a..b" pass, while "top/.." fails although it
    // climbs no higher than the start. The s suffix keeps the text behind a NUL.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"top/file.bin", true},
        {"file.bin", true},
        {"top/sub dir/Ωmega…", true},
        {"..file", true},
        {"a..b/c...", true},
        {"", false},
        {"..", false},
        {".", false},
        {"../escape.bin", false},
        {"../../etc/x", false},
        {"top/../../x", false},
        {"top/..", false},
        {"top/./x", false},
        {"/etc/x", false},
        {"top//x", false},
        {"top/", false},
        {"..\\..\\x", false},
        {"top\\..\\..\\x", false},
        {"top/a\0/../../x"s, false},
        {"a\0b"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StaysInsideDownloadDir(c.path), c.inside) << c.path;
    }
}

// Gives the message of the exception, or "" when the record is built.
std::string RecordFailure(const Box& box) {
    try {
        BuildResumeRecord(box);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(RenamedPathTest, ResumeRecordRefusesAPathThatLeavesTheDownloadDirectory) {
    Box box = MakeTorrentBox("name", "0123456789abcdef0123456789abcdef01234567");
    box.files.resize(2);
    box.files[1].path = "name/kept.bin";
    EXPECT_EQ(RecordFailure(box), "");
    // One bad path is enough, though the other file's is fine. The line end must appear escaped in
    // the message.
    box.files[0].path = "name/../../x\n";
    EXPECT_EQ(RecordFailure(box),
              "Torrent 0123456789abcdef0123456789abcdef01234567: renamed file path leaves the "
              "download directory: \"name/../../x\\x0A\"");
}

}  // namespace
