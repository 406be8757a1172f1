// The built program on a Deluge 2 directory into a new qBittorrent profile: a torrent Deluge runs
// outside its queue (running, auto_managed off) arrives forced, "paused" 0 and "auto_managed" 0,
// which qBittorrent shows as forced; a stopped one arrives stopped, a queued one queued.
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "DelugeTestSupport.h"
#include "support/Bdecoded.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Four torrents, one for each pair of the two flags, share one Deluge state, so a single run of
// the program converts them all. The first loop builds each torrent's files and gathers its info
// hash in ids; the second finds the written fast-resume files by those hashes, so ids must keep
// the order of cases.
TEST(ForcedStartTest, DelugesForcedStartArrivesForcedInQBittorrent) {
    const struct {
        const char* name;
        bool paused, autoManaged;
        // Expected in the written file: a stopped torrent gets auto_managed 0 whichever value
        // autoManaged has.
        std::int64_t resumePaused, resumeAutoManaged;
    } cases[] = {
        {"forced", false, false, 0, 0},
        {"queued", false, true, 0, 1},
        {"stopped", true, true, 1, 0},
        {"stopped unmanaged", true, false, 1, 0},
    };
    TempDir temp;
    const fs::path source = temp.path() / "deluge";
    const fs::path profile = temp.path() / "profile";
    Json::Value state;
    Json::Value fastResume(Json::objectValue);
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        Json::Value metainfo;
        metainfo["info"]["name"] = c.name;
        metainfo["info"]["length"] = 5;
        metainfo["info"]["piece length"] = 16384;
        // Five bytes fit in one piece of 16384, so there is a single 20-byte SHA-1 hash.
        metainfo["info"]["pieces"] = std::string(20, 'p');
        // Taken once info is complete; the differing names give each case its own hash and so its
        // own files.
        const std::string id = InfoHashOf(metainfo);
        ids.push_back(id);
        Json::Value entry;
        entry["torrent_id"] = id;
        entry["save_path"] = "/srv/data";
        entry["file_priorities"].append(4);
        entry["paused"] = c.paused;
        entry["auto_managed"] = c.autoManaged;
        state["torrents"].append(entry);
        Json::Value resume;
        // One byte for the one piece, its lowest bit set to mark the piece as present.
        resume["pieces"] = "\1";
        resume["paused"] = c.paused ? 1 : 0;  // as Deluge leaves libtorrent's copy
        // The condition is (paused or not autoManaged), so only "queued" gets 1; "stopped" gets 0
        // although its state entry says true.
        resume["auto_managed"] = c.paused || !c.autoManaged ? 0 : 1;
        fastResume[id] = Bencode(resume);
        WriteFile(source / "state" / (id + ".torrent"), Bencode(metainfo));
    }
    WriteFile(source / "state" / "torrents.state", Pickle(state));
    WriteFile(source / "state" / "torrents.fastresume", Bencode(fastResume));

    const ProgramResult result =
        RunProgram(TM_BINARY, {"--source-dir", source.string(), "--target", "qbittorrent",
                               "--target-dir", profile.string()});
    // Ends the test here on failure, as the loop below reads files that the run must have written.
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Bdecoded resume = Bdecode(
            ReadFile(profile / "qBittorrent" / "data" / "BT_backup" / (ids[i] + ".fastresume")));
        EXPECT_EQ(resume["paused"].integer, cases[i].resumePaused);
        EXPECT_EQ(resume["auto_managed"].integer, cases[i].resumeAutoManaged);
    }
}

}  // namespace
