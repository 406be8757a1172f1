// Deluge 2 as a target, through a real transaction on real directories: a new one, one Deluge
// 2.2.0 has used (its fixture), a second run into it, and the directories refused. The program
// itself migrates the Transmission 4.1 fixture into a new Deluge directory.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/PickleDecoder.h"
#include "common/Hex.h"
#include "deluge/DelugeLabelConf.h"
#include "deluge/DelugeStateStore.h"
#include "io/MigrationTransaction.h"
#include "support/FakeBoxIterator.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"
#include "support/TestReport.h"

namespace fs = boost::filesystem;

namespace {

// Made-up ids whose first digit also names the torrent: Torrent() calls this one "t1". They need
// not match the hash of any metainfo.
const char kFirst[] = "1111111111111111111111111111111111111111";
const char kSecond[] = "2222222222222222222222222222222222222222";
const char kMagnet[] = "3333333333333333333333333333333333333333";
// The fixture is shared and must not change: tests copy from it into a temporary directory or only
// read it.
const fs::path kUsed = fs::path(TM_TEST_DATA) / "deluge2.2";
const char kUsedId[] = "768aaa2d367677a76c8323f4cfd84c2930325baf";  // paused, queue 0

// Turns a throw into its message, so that a test can search the text. The fixed string for no
// throw matches none of the expected messages, so a missing error fails the search.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Imports boxes into dir through a real transaction and commits.
void Import(const fs::path& dir, std::vector<Box> boxes) {
    MigrationTransaction transaction(false);
    DelugeStateStore().ImportBoxes(dir, std::make_unique<FakeBoxIterator>(std::move(boxes)),
                                   transaction, TestReport());
    // Reached only if ImportBoxes returns. When it throws, the transaction goes out of scope
    // uncommitted, which is the path the test of refused directories takes.
    transaction.Commit();
}

Box Torrent(const std::string& hash, const std::string& label, bool paused) {
    Box box = MakeTorrentBox("t" + hash.substr(0, 1), hash);
    if (!label.empty()) {
        // Two labels, of which only the first should reach Deluge. The test on the used directory
        // would notice "second", as it expects the set of labels to stay unchanged.
        box.labels = {label, "second"};
    }
    box.isPaused = paused;
    // One finished piece, which becomes the single byte "\x01" in the resume data. Tests that need
    // an unfinished torrent replace it with a default BlockInfo.
    box.blocks = {Box::BlockInfo{true, 0}};
    return box;
}

Box Magnet(const std::string& hash) {
    Box box;
    box.infoHash = hash;
    box.name = "magnet";
    // With a link and no metainfo the box is imported as a magnet, so neither a ".torrent" file
    // nor resume data is expected for it.
    box.magnetUri = "magnet:?xt=urn:btih:" + hash + "&dn=magnet";
    box.savePath = "/data";
    return box;
}

// The entries of a torrents.state by id, as decoded.
std::map<std::string, const Value*> Entries(const Document& state) {
    // The map points into the document, so the document must outlive it; callers keep theirs in a
    // named variable. Entries with the same id collapse into one, so the map's size counts
    // distinct torrents.
    std::map<std::string, const Value*> entries;
    for (const Value& entry : *state.Root().Find("torrents")) {
        entries[std::string(entry.Find("torrent_id")->AsBytes())] = &entry;
    }
    return entries;
}

// Bare names from one level only, without descending, so the result can be compared with a literal
// set.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(DelugeTarget, ANewDirectoryGetsEverythingDelugeNeeds) {
    const TempDir dir;
    // Neither "new" nor "deluge" exists yet, so the import has to create the parent as well.
    const fs::path target = dir.path() / "new" / "deluge";
    Import(target, {Torrent(kFirst, "Linux", false), Torrent(kSecond, "", true), Magnet(kMagnet)});
    // The whole set is compared, so a stray backup, a leftover temporary file or a ".torrent" for
    // the magnet would fail the test.
    EXPECT_EQ(
        Names(target / "state"),
        (std::set<std::string>{std::string(kFirst) + ".torrent", std::string(kSecond) + ".torrent",
                               "torrents.fastresume", "torrents.state"}));
    // The label plays no part in the metainfo, so a box built afresh without one gives the
    // expected bytes.
    EXPECT_EQ(ReadFile(target / "state" / (std::string(kFirst) + ".torrent")),
              Torrent(kFirst, "", false).metainfo);
    const Document state = DecodePickle(ReadFile(target / "state" / "torrents.state"));
    const auto entries = Entries(state);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries.at(kMagnet)->Find("magnet")->IsBytes());
    EXPECT_TRUE(entries.at(kSecond)->Find("paused")->AsBool());

    const Document resume = DecodeBencode(ReadFile(target / "state" / "torrents.fastresume"));
    EXPECT_EQ(resume.Root().Size(), 2u);  // none for the magnet
    EXPECT_EQ(resume.Root().Find(kMagnet), nullptr);
    // Resume data is nested: the outer dictionary maps an id to a byte string that is bencoded
    // itself, so each entry has to be decoded a second time.
    const Document paused = DecodeBencode(std::string(resume.Root().Find(kSecond)->AsBytes()));
    EXPECT_EQ(paused.Root().Find("paused")->AsInt(), 1);
    EXPECT_EQ(paused.Root().Find("auto_managed")->AsInt(), 0);  // or Deluge 2.2.0 starts it
    const Document running = DecodeBencode(std::string(resume.Root().Find(kFirst)->AsBytes()));
    EXPECT_EQ(running.Root().Find("paused")->AsInt(), 0);
    EXPECT_EQ(running.Root().Find("auto_managed")->AsInt(), 1);
    EXPECT_EQ(running.Root().Find("pieces")->AsBytes(), "\x01");

    const DelugeConfigFile labels = ParseDelugeConfig(ReadFile(target / "label.conf"));
    // The box said "Linux": the label is stored in lower case, both for the torrent and in the
    // list of labels. The unlabelled torrent gets no entry at all.
    EXPECT_EQ(labels.data["torrent_labels"][kFirst].asString(), "linux");
    EXPECT_FALSE(labels.data["torrent_labels"].isMember(kSecond));
    EXPECT_TRUE(labels.data["labels"].isMember("linux"));
    const DelugeConfigFile core = ParseDelugeConfig(ReadFile(target / "core.conf"));
    EXPECT_EQ(core.header["file"].asInt(), 1);
    EXPECT_EQ(core.data["enabled_plugins"][0].asString(), "Label");
}

TEST(DelugeTarget, AUsedDirectoryKeepsItsTorrentsAndLosesItsStaleBackups) {
    const TempDir dir;
    const fs::path target = dir.path() / "deluge";
    fs::create_directories(target);
    for (const char* file : {"label.conf", "state"}) {
        fs::copy(kUsed / file, target / file, fs::copy_options::recursive);
    }
    // A Deluge config is two JSON objects in a row, a header and then the data. This one has a
    // setting of its own and no plugin list, to show that the import adds the list and keeps the
    // setting.
    WriteFile(target / "core.conf", "{\"file\": 1, \"format\": 1}{\"max_active_limit\": 8}");
    WriteFile(target / "state" / "torrents.state.bak", "stale");
    WriteFile(target / "state" / "torrents.fastresume.bak", "stale");
    // Taken from the fixture rather than the target, and keyed by relative path. The old state and
    // labels are read from here once the target has been rewritten.
    const std::map<std::string, std::string> before = Snapshot(kUsed);
    Box added = Torrent(kFirst, "linux", false);
    // Positions within the source are 1 and 0, against the order in which the boxes are passed.
    // They land behind the old queue, whose last place is 3: 3 + 1 + 0 = 4 for the replacing
    // torrent and 3 + 1 + 1 = 5 for this one.
    added.queuePosition = 1;
    added.blocks = {Box::BlockInfo()};  // unfinished, so queued
    Box replacing = Torrent(kUsedId, "", false);
    replacing.queuePosition = 0;
    replacing.blocks = {Box::BlockInfo()};
    Import(target, {added, replacing});

    const std::set<std::string> names = Names(target / "state");
    EXPECT_EQ(names.count("torrents.state.bak"), 0u);
    EXPECT_EQ(names.count("torrents.fastresume.bak"), 0u);
    std::size_t backups = 0;
    for (const std::string& name : names) {
        // Adds 1 for each name that matches. The dot after "bak" matters: a backup made by the
        // import has more text behind it, while a plain "torrents.state.bak" does not count.
        backups += name.find(".bak.") != std::string::npos;
    }
    EXPECT_EQ(backups, 5u);  // both state files, both stale copies, the replaced ".torrent"
    const Document state = DecodePickle(ReadFile(target / "state" / "torrents.state"));
    const Document old = DecodePickle(before.at("state/torrents.state"));
    const auto entries = Entries(state);
    // Two boxes were imported but the total grows by one, since the other takes the place of an
    // entry with the same id.
    EXPECT_EQ(entries.size(), Entries(old).size() + 1);
    EXPECT_FALSE(entries.at(kUsedId)->Find("paused")->AsBool());  // replaced by the source's
    EXPECT_EQ(entries.at(kUsedId)->Find("queue")->AsInt(), 4);    // the highest old one is 3
    EXPECT_EQ(entries.at(kFirst)->Find("queue")->AsInt(), 5);

    const DelugeConfigFile labels = ParseDelugeConfig(ReadFile(target / "label.conf"));
    const DelugeConfigFile oldLabels = ParseDelugeConfig(before.at("label.conf"));
    EXPECT_EQ(labels.data["labels"], oldLabels.data["labels"]);  // "linux" reused
    EXPECT_EQ(labels.data["torrent_labels"][kFirst].asString(), "linux");
    const DelugeConfigFile core = ParseDelugeConfig(ReadFile(target / "core.conf"));
    // The file is merged, not written anew: a setting unrelated to the import survives next to the
    // added plugin.
    EXPECT_EQ(core.data["max_active_limit"].asInt(), 8);
    EXPECT_EQ(core.data["enabled_plugins"][0].asString(), "Label");

    // A second run replaces what the first wrote.
    Import(target, {Torrent(kFirst, "linux", true)});
    const Document rewritten = DecodePickle(ReadFile(target / "state" / "torrents.state"));
    const auto again = Entries(rewritten);
    // The same id comes in again, now paused, so the number of entries stays as it was and only
    // the content changes.
    EXPECT_EQ(again.size(), entries.size());
    EXPECT_TRUE(again.at(kFirst)->Find("paused")->AsBool());
}

TEST(DelugeTarget, AMagnetReplacingATorrentLeavesNoMetainfoBehind) {
    const TempDir dir;
    const fs::path target = dir.path() / "deluge";
    Import(target, {Torrent(kFirst, "", false)});
    // The same hash arrives a second time, now without metainfo. The import has to clear what the
    // first one wrote for that id, not just overwrite its entry in the state.
    Import(target, {Magnet(kFirst)});
    const std::set<std::string> names = Names(target / "state");
    EXPECT_EQ(names.count(std::string(kFirst) + ".torrent"), 0u);
    const Document resume = DecodeBencode(ReadFile(target / "state" / "torrents.fastresume"));
    EXPECT_EQ(resume.Root().Find(kFirst), nullptr);  // Deluge 2.0.3 drops a magnet with one
}

// Deluge reads the files in place: a source's ".part" name becomes the file's own and a missing
// 0-byte file is made, and the resume data names the files as they then are.
TEST(DelugeTarget, PartialFilesGetTheirOwnNamesAndEmptyFilesAreMade) {
    const TempDir dir;
    const fs::path save = dir.path() / "data";
    // Only the partial file gets content on disk; "empty" is never written here, so finding it
    // later proves that the import made it.
    WriteFile(save / "t" / "a.bin.part", "12345");
    fs::create_directories(save / "t");
    Box box = Torrent(kFirst, "", false);
    box.savePath = save.string();
    box.files.resize(2);
    box.files[0].path = "t/a.bin";
    // path is the name the torrent gives the file and pathOnDisk the name it has now. The
    // difference between them is what calls for a rename.
    box.files[0].pathOnDisk = "t/a.bin.part";
    box.files[1].path = "t/empty";
    box.files[1].length = 0;
    Import(dir.path() / "deluge", {box});
    // The content must arrive under the new name and the old name must be gone, which tells a
    // rename from a copy or a newly made file.
    EXPECT_EQ(ReadFile(save / "t" / "a.bin"), "12345");
    EXPECT_FALSE(fs::exists(save / "t" / "a.bin.part"));
    EXPECT_TRUE(fs::is_regular_file(save / "t" / "empty"));
    const Document resume =
        DecodeBencode(ReadFile(dir.path() / "deluge" / "state" / "torrents.fastresume"));
    const Document entry = DecodeBencode(std::string(resume.Root().Find(kFirst)->AsBytes()));
    const Value* mapped = entry.Root().Find("mapped_files");
    ASSERT_NE(mapped, nullptr);
    // The list follows the order of box.files. It has to hold the name after the rename, or the
    // resume data would point to a file that is no longer there.
    EXPECT_EQ((*mapped)[0].AsBytes(), "t/a.bin");
    EXPECT_EQ((*mapped)[1].AsBytes(), "t/empty");
}

TEST(DelugeTarget, AHybridIsNamedByItsTruncatedV2Hash) {
    const std::string info =
        "d6:lengthi5e12:meta versioni2e4:name1:h12:piece lengthi16384e6:"
        "pieces20:" +
        std::string(20, 'p') + "e";
    // The box keeps kFirst as its info-hash, while the expected id is computed from the metainfo.
    // A file or entry named by kFirst would therefore fail the checks.
    Box box = Torrent(kFirst, "", false);
    box.metainfo = "d4:info" + info + "e";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(info.data()), info.size(), digest);
    const std::string id = BytesToHex(std::string(reinterpret_cast<const char*>(digest), 20));
    const TempDir dir;
    Import(dir.path(), {box});
    EXPECT_EQ(ReadFile(dir.path() / "state" / (id + ".torrent")), box.metainfo);
    const Document state = DecodePickle(ReadFile(dir.path() / "state" / "torrents.state"));
    EXPECT_EQ(Entries(state).count(id), 1u);
    const Document resume = DecodeBencode(ReadFile(dir.path() / "state" / "torrents.fastresume"));
    // The same id has to appear in all three places: the ".torrent" name, the state and the resume
    // data. They are matched by it, so one differing name would split the torrent.
    ASSERT_NE(resume.Root().Find(id), nullptr);
}

TEST(DelugeTarget, TorrentsDelugeCouldNotLoadAreSkipped) {
    Box notUtf8 = Torrent(kFirst, "", false);
    notUtf8.savePath = "/data/\xff";
    Box twice = Torrent(kSecond, "", false);
    const TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    // Import() discards its report, so this test sets up its own to read the messages and the
    // totals.
    Reporter report(out, err, false);
    MigrationTransaction transaction(false);
    DelugeStateStore().ImportBoxes(
        dir.path(), std::make_unique<FakeBoxIterator>(std::vector<Box>{notUtf8, twice, twice}),
        transaction, report);
    transaction.Commit();
    EXPECT_NE(out.str().find("save path is not UTF-8"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("the source holds this torrent twice"), std::string::npos);
    // Three boxes go in: one is refused for its path, one is moved, and its copy is skipped. A
    // skipped torrent does not stop the run, so the commit still writes the one that is left.
    EXPECT_EQ(report.GetTotals().moved, 1u);
    EXPECT_EQ(Entries(DecodePickle(ReadFile(dir.path() / "state" / "torrents.state"))).size(), 1u);
}

TEST(DelugeTarget, DirectoriesItCannotMergeIntoAreRefusedAndLeftAsTheyWere) {
    const TempDir dir;
    const auto make = [&](const std::string& name) { return dir.path() / name; };
    fs::copy(fs::path(TM_TEST_DATA) / "deluge13" / "basic", make("deluge13"),
             fs::copy_options::recursive);
    // A directory that holds something but no Deluge state is refused, unlike a missing one, which
    // is treated as new.
    WriteFile(make("other") / "settings.json", "{}");
    // A pickle cut short: a protocol 2 header, an empty dictionary, and then the opcode "q", whose
    // one-byte argument is missing. The decoder has to report the end of the data.
    WriteFile(make("damaged") / "state" / "torrents.state", "\x80\x02}q");
    fs::create_directories(make("labels") / "state");
    // The state has to be a good one, so that the import gets past it and the refusal comes from
    // core.conf, where the plugin list is a number.
    fs::copy_file(kUsed / "state" / "torrents.state", make("labels") / "state" / "torrents.state");
    WriteFile(make("labels") / "core.conf", "{\"file\": 1, \"format\": 1}{\"enabled_plugins\": 1}");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"deluge13",
         "deluge13/state/torrents.state: Deluge 1.3 cannot be a migration target "
         "(only Deluge 2 can)"},
        {"other", "Bad Deluge configuration directory: \"" + make("other").string() +
                      "\" has no state/torrents.state"},
        {"damaged", "damaged/state/torrents.state: pickle data ends"},
        {"labels", "labels/core.conf: \"enabled_plugins\" is not a list"},
    };
    // One snapshot covers all four directories, so the comparison at the end notices any file
    // changed, added or removed by any of the failed imports.
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    for (const auto& [name, message] : cases) {
        // The import is repeated for the message only when the check has failed, because the
        // streamed part is not evaluated otherwise.
        EXPECT_NE(ErrorOf([&] { Import(make(name), {Torrent(kFirst, "x", false)}); }).find(message),
                  std::string::npos)
            << ErrorOf([&] { Import(make(name), {Torrent(kFirst, "x", false)}); });
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// The program, from Transmission 4.1's directory into a Deluge directory that does not exist.
TEST(DelugeTarget, TheProgramMovesTransmissionsTorrentsIntoANewDelugeDirectory) {
    const TempDir dir;
    const fs::path source = dir.path() / "transmission";
    // The program works on a copy, so the fixture stays as it is for other tests.
    fs::copy(fs::path(TM_TEST_DATA) / "transmission41" / "config", source,
             fs::copy_options::recursive);
    const fs::path target = dir.path() / "deluge";
    const ProgramResult run = RunProgram(TM_BINARY, {"--source-dir", source.string(), "--target",
                                                     "deluge", "--target-dir", target.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Of the six torrents one is a magnet, so five ".torrent" files are expected in the loop
    // below.
    EXPECT_NE(run.out.find("Moved 6 torrents (1 magnet), skipped 0"), std::string::npos) << run.out;
    const Document state = DecodePickle(ReadFile(target / "state" / "torrents.state"));
    const auto entries = Entries(state);
    EXPECT_EQ(entries.size(), 6u);
    for (const auto& [id, entry] : entries) {
        const bool magnet = entry->Find("magnet")->IsBytes();
        // Ties the two stores together: a ".torrent" file exists exactly when the state entry has
        // no magnet link.
        EXPECT_EQ(fs::exists(target / "state" / (id + ".torrent")), !magnet) << id;
        if (!magnet) {
            // Compared byte for byte under the same id on both sides: the metainfo has to be
            // carried over as it is, since decoding and encoding it again could change the
            // info-hash.
            EXPECT_EQ(ReadFile(target / "state" / (id + ".torrent")),
                      ReadFile(source / "torrents" / (id + ".torrent")));
        }
    }
}

}  // namespace
