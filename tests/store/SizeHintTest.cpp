// Each reader's SizeHint against what it yields, on the directories the real clients wrote.

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/TorrentError.h"
#include "io/MigrationTransaction.h"
#include "model/Box.h"
#include "store/ClientRegistry.h"
#include "store/Reporter.h"

namespace {

// The client is looked up by name in the registry, and empty marks a directory whose reader must
// yield nothing.
struct Fixture {
    std::string client;
    std::string dir;  // under tests/data
    bool empty = false;
};

// The torrents boxes yields, and those it throws as TorrentError: what its SizeHint counts.
std::uint64_t Drawn(IForwardIterator<Box>& boxes) {
    std::uint64_t count = 0;
    // A TorrentError falls through to the increment, so a torrent that fails counts as one and
    // drawing goes on. The iterator must move past it, or the loop would not end; other exceptions
    // leave the function.
    for (Box box;;) {
        try {
            if (!boxes.Next(box)) {
                return count;
            }
        } catch (const TorrentError&) {
        }
        ++count;
    }
}

TEST(SizeHintTest, EachSourceCountsWhatItYields) {
    const Fixture fixtures[] = {
        {"Deluge", "deluge2"},
        {"Deluge", "deluge2.2"},
        {"Deluge", "deluge13/basic"},
        {"Deluge", "deluge2-empty", true},
        {"Transmission", "transmission300/config"},
        {"Transmission", "transmission41/config"},
        {"qBittorrent", "qbittorrent452/profile"},
        {"qBittorrent", "qbittorrent452-sqlite/profile"},
        {"qBittorrent", "qbittorrent510/profile"},
        {"qBittorrent", "qbittorrent510-sqlite/profile"},
        {"rTorrent", "rtorrent098/session"},
    };
    for (const Fixture& fixture : fixtures) {
        const ClientEntry* client = FindClient(fixture.client);
        ASSERT_NE(client, nullptr) << fixture.client;
        MigrationTransaction transaction(false);
        std::ostringstream out, err;
        Reporter report(out, err, false);
        // The store is a temporary that goes at the end of this statement, so the iterator has to
        // work without it. The transaction and report are declared earlier and outlive it.
        const std::unique_ptr<IForwardIterator<Box>> boxes = client->makeStore()->ExportBoxes(
            boost::filesystem::path(TM_TEST_DATA) / fixture.dir, transaction, report);
        // Asked before the first Next, so it speaks for the whole directory.
        const std::optional<std::uint64_t> hint = boxes->SizeHint();
        ASSERT_TRUE(hint.has_value()) << fixture.dir;
        const std::uint64_t drawn = Drawn(*boxes);
        EXPECT_EQ(*hint, drawn) << fixture.dir;
        // Keeps a reader that finds nothing from passing with a hint of 0 against 0 drawn.
        EXPECT_EQ(drawn == 0, fixture.empty) << fixture.dir;
    }
}

}  // namespace
