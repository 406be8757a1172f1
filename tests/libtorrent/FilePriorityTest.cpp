/*
 * Checks the conversion between libtorrent's file priority numbers and the doNotDownload and
 * priority pair of Box::FileInfo, in both directions. Numbers 0 to 7 must survive the round trip.
 * Numbers outside them are only read, and box priorities beyond the scale are clamped when
 * written.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "libtorrent/FilePriority.h"

namespace {

TEST(LibtorrentFilePriority, BothWaysAroundTheDefault) {
    const struct {
        std::int32_t libtorrent;
        bool doNotDownload;
        std::int32_t box;
    } cases[] = {
        {0, true, 0},  {1, false, -20}, {2, false, -13}, {3, false, -7}, {4, false, 0},
        {5, false, 7}, {6, false, 13},  {7, false, 20},  {-1, false, 0}, {8, false, 27},
    };
    for (const auto& c : cases) {
        Box::FileInfo file;
        // Neither starting value is one the case expects, so a member left unset by the call
        // fails.
        file.priority = 99;
        file.doNotDownload = !c.doNotDownload;
        ApplyLibtorrentFilePriority(c.libtorrent, file);
        EXPECT_EQ(file.doNotDownload, c.doNotDownload) << c.libtorrent;
        EXPECT_EQ(file.priority, c.box) << c.libtorrent;
        // -1 cannot come back: it reads as 0, which writes 4.
        if (c.libtorrent >= 0 && c.libtorrent <= 7) {
            EXPECT_EQ(LibtorrentFilePriority(file), c.libtorrent);
        }
    }
}

TEST(LibtorrentFilePriority, BoxValuesBeyondTheRangeClampToLowAndTop) {
    const struct {
        std::int32_t box;
        std::int32_t libtorrent;
    } cases[] = {{-1000, 1}, {-21, 1}, {-3, 4}, {3, 4}, {4, 5}, {21, 7}, {1000, 7}};
    for (const auto& c : cases) {
        Box::FileInfo file;
        file.priority = c.box;
        EXPECT_EQ(LibtorrentFilePriority(file), c.libtorrent) << c.box;
    }
    // The flag outranks the priority: 20 alone would give 7.
    Box::FileInfo skipped;
    skipped.doNotDownload = true;
    skipped.priority = 20;
    EXPECT_EQ(LibtorrentFilePriority(skipped), 0);
}

}  // namespace
