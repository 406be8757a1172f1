// Which files of torrents/ and resume/ the Transmission source reads, and in what order, from the
// names alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transmission/TransmissionSourceEntries.h"

namespace {

const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kLegacyA = "Name." + kA.substr(0, 16);

// "<kind letter>:<file name>[@<queue position>]" per entry: M metainfo, G magnet, O orphan.
std::vector<std::string> Listed(const std::vector<std::string>& torrents,
                                const std::vector<std::string>& resumes,
                                const std::vector<std::string>& queue = {}) {
    std::vector<std::string> listed;
    for (const TransmissionEntry& entry : TransmissionEntries(torrents, resumes, queue)) {
        const char kind = entry.kind == TransmissionEntry::Kind::Metainfo ? 'M'
                          : entry.kind == TransmissionEntry::Kind::Magnet ? 'G'
                                                                          : 'O';
        listed.push_back(std::string(1, kind) + ":" + entry.fileName +
                         (entry.queuePosition ? "@" + std::to_string(*entry.queuePosition) : ""));
    }
    return listed;
}

TEST(TransmissionSourceEntriesTest, NamesAsTheDaemonsTakeThem) {
    const struct {
        std::vector<std::string> torrents;
        std::vector<std::string> resumes;
        std::vector<std::string> listed;
    } cases[] = {
        // The hash40 form wins over the legacy one, and over a 4.x magnet of the same torrent.
        {{kLegacyA + ".torrent", kA + ".torrent", kA + ".magnet"}, {}, {"M:" + kA + ".torrent"}},
        {{kLegacyA + ".torrent"}, {kLegacyA + ".resume"}, {"M:" + kLegacyA + ".torrent"}},
        {{kB + ".magnet", kA + ".torrent"}, {}, {"M:" + kA + ".torrent", "G:" + kB + ".magnet"}},
        // A resume file of no torrent file, found by its hash40 or legacy name.
        {{kA + ".torrent"},
         {kA + ".resume", "Other." + kB.substr(0, 16) + ".resume", "notes.txt"},
         {"M:" + kA + ".torrent", "O:Other." + kB.substr(0, 16) + ".resume"}},
        // A torrent file whose name gives no hash could be any torrent: no orphans then.
        {{"whatever.torrent"}, {kB + ".resume"}, {"M:whatever.torrent"}},
        {{kA + ".txt", kA + ".magnet.part"}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Listed(c.torrents, c.resumes), c.listed) << c.torrents.size();
    }
}

TEST(TransmissionSourceEntriesTest, QueuedFilesComeFirstInQueueOrder) {
    const std::string c = std::string(40, 'c') + ".torrent";
    EXPECT_EQ(Listed({c, kB + ".magnet", kA + ".torrent"}, {},
                     {kB + ".magnet", "gone.torrent", c, kB + ".magnet"}),
              (std::vector<std::string>{"G:" + kB + ".magnet@0", "M:" + c + "@1",
                                        "M:" + kA + ".torrent"}));
}

}  // namespace
