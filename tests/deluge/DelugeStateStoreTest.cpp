/*
 * Checks how a Deluge configuration directory is found, validated, exported and refused as a
 * target. Tests build directories under a temporary path because validity is judged on the disk,
 * while file contents reach the store through a provider. That provider is the fixture's in-memory
 * one where a test must choose the bytes or see which paths were opened, and a
 * MigrationTransaction where real files are to be read. ExportBoxes reads the shared state files
 * at once, and Next then reads one torrent at a time, so failures are tested separately for the
 * two stages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "DelugeTestSupport.h"
#include "MemoryFileProvider.h"
#include "deluge/DelugeStateStore.h"
#include "io/MigrationTransaction.h"
#include "store/MemoryBudget.h"
#include "store/TorrentInHand.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestReport.h"
#include "support/ThrownMessage.h"

namespace {

namespace fs = boost::filesystem;

// GoogleTest builds a new fixture for each test, so the directories, the provider's files and its
// list of opened paths start afresh and no test depends on another.
class DelugeStateStoreTest : public ::testing::Test {
protected:
    TempDir temp;
    DelugeStateStore store;
    MemoryFileProvider memory;
    Reporter report{std::cout, std::cerr, false};

    // Only joins the path and creates nothing, so a name that no test has written stands for a
    // missing directory.
    fs::path Dir(const std::string& name) { return temp.path() / name; }

    // Calls ExportBoxes but never draws a box, so it catches only failures of the shared state
    // files, not those of single torrents. An export that succeeds gives "no failure", which the
    // table of damaged files relies on.
    std::string ExportMessage(const fs::path& dir) {
        return ThrownMessage([&] { store.ExportBoxes(dir, memory, report); });
    }

    // The second argument is null, so this suits only imports that are refused before they need
    // it.
    std::string ImportMessage(const fs::path& dir) {
        return ThrownMessage([&] { store.ImportBoxes(dir, nullptr, memory, report); });
    }
};

TEST_F(DelugeStateStoreTest, ServesDeluge) {
    EXPECT_EQ(store.Name(), "Deluge");
}

std::string BadDir(const fs::path& dir) {
    return "Bad Deluge configuration directory: \"" + dir.string() +
           "\" has no state/torrents.state";
}

// Validity asks for a regular file at state/torrents.state and nothing more. An empty file passes,
// since contents are not looked at; a directory in the place of torrents.fastresume does not
// matter; and a symbolic link counts when it leads to a file.
TEST_F(DelugeStateStoreTest, TorrentsStateAloneMakesADelugeDirectory) {
    MakeEmptyDelugeDir(Dir("valid"));
    WriteFile(Dir("only-state") / "state" / "torrents.state", "");
    fs::create_directories(Dir("fastresume-dir") / "state" / "torrents.fastresume");
    WriteFile(Dir("fastresume-dir") / "state" / "torrents.state", "");
    WriteFile(Dir("links") / "targets" / "b", "");
    fs::create_directories(Dir("links") / "state");
    fs::create_symlink(Dir("links") / "targets" / "b", Dir("links") / "state" / "torrents.state");
    for (const char* name : {"valid", "only-state", "fastresume-dir", "links"}) {
        EXPECT_TRUE(store.IsValidConfigDir(Dir(name))) << name;
    }
}

// Each name breaks the rule in one way: "state-dir" has a directory where the file belongs, "flat"
// has the file one level too high, "broken-link" has a link to nothing, and "file" is no directory
// at all. The export must refuse the same directories as IsValidConfigDir.
TEST_F(DelugeStateStoreTest, RejectsDirectoriesWithoutTorrentsState) {
    WriteFile(Dir("only-fastresume") / "state" / "torrents.fastresume", "");
    fs::create_directories(Dir("state-dir") / "state" / "torrents.state");
    WriteFile(Dir("flat") / "torrents.state", "");
    fs::create_directories(Dir("broken-link") / "state");
    fs::create_symlink(Dir("nowhere"), Dir("broken-link") / "state" / "torrents.state");
    WriteFile(Dir("file"), "");
    for (const char* name :
         {"missing", "only-fastresume", "state-dir", "flat", "broken-link", "file"}) {
        EXPECT_FALSE(store.IsValidConfigDir(Dir(name))) << name;
        EXPECT_EQ(ExportMessage(Dir(name)), BadDir(Dir(name)));
        // To a target, a directory that is missing or has a "state" directory is a new one.
        if (std::string(name) == "flat" || std::string(name) == "file") {
            EXPECT_EQ(ImportMessage(Dir(name)), BadDir(Dir(name)));
        }
    }
    EXPECT_FALSE(store.IsValidConfigDir(""));
    // Nothing was opened through the provider, so every refusal above came from the directory
    // check, before any state was read.
    EXPECT_TRUE(memory.opened.empty());
}

TEST_F(DelugeStateStoreTest, BadDirectoryIsNamedAsTheCallerGaveIt) {
    // The path is neither made absolute nor normalised: the ".." and the trailing slash must come
    // back in the message as they were passed.
    EXPECT_EQ(ExportMessage("relative/../dir/"), BadDir("relative/../dir/"));
}

// Deluge 1.3 wrote its state as a protocol-0 pickle; only Deluge 2 is a target.
TEST_F(DelugeStateStoreTest, Deluge13IsNoTarget) {
    MakeEmptyDelugeDir(Dir("valid"));
    const fs::path state = Dir("valid") / "state" / "torrents.state";
    // The check of the directory looks at the disk but the contents come from the provider, so the
    // same bytes have to be in both places. Without this copy the import would not find the pickle
    // whose protocol it has to refuse.
    memory.files[state] = ReadFile(state);
    EXPECT_EQ(ImportMessage(Dir("valid")),
              state.string() + ": Deluge 1.3 cannot be a migration target (only Deluge 2 can)");
}

TEST_F(DelugeStateStoreTest, FastResumeFailureIsReportedFirst) {
    // The directory is valid on disk, but the provider has neither file.
    MakeEmptyDelugeDir(Dir("valid"));
    EXPECT_EQ(
        ExportMessage(Dir("valid")),
        "Unable to open for reading: " + (Dir("valid") / "state" / "torrents.fastresume").string());
    // Failed opens are recorded as well. Two entries show that the missing fast-resume file did
    // not keep the other state file from being tried.
    EXPECT_EQ(memory.opened.size(), 2u);
}

// A state file that cannot be decoded fails the whole export, naming the file and the fault.
TEST_F(DelugeStateStoreTest, DamagedStateFilesFailWithTheFileNamed) {
    MakeEmptyDelugeDir(Dir("valid"));
    const fs::path state = Dir("valid") / "state";
    const std::string fastResumeFile = (state / "torrents.fastresume").string();
    const std::string stateFile = (state / "torrents.state").string();
    const std::string goodState = "(dp0\nS'torrents'\np1\n(lp2\ns.";
    // Same as goodState up to its last two bytes. The opcodes before "Z" take offsets 0 to 24 (5
    // bytes for "(dp0" and its newline, 12 for the key line, 3 for "p1", 5 for "(lp2"), so the
    // fault is reported at offset 25, and "Z" is 0x5a.
    const std::string badState = "(dp0\nS'torrents'\np1\n(lp2\nZ";
    std::string random(4096, '\0');
    // Made by a formula, so the bytes are the same on every run. For i = 0 the result is 0, which
    // is why the message for this case names byte 0x00 at offset 0.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 7919 % 251);
    const struct {
        std::string fastResume;
        std::string state;
        std::string message;
    } cases[] = {
        // When both fail, the fast-resume failure is reported.
        {"i12", badState, fastResumeFile + ": data ends inside a value at offset 3"},
        {"i12", goodState, fastResumeFile + ": data ends inside a value at offset 3"},
        {"de", badState, stateFile + ": unsupported pickle opcode 0x5a at offset 25"},
        {"xyz", goodState, fastResumeFile + ": byte 0x78 at offset 0 starts no bencoded value"},
        {"JUNKde", goodState, fastResumeFile + ": byte 0x4a at offset 0 starts no bencoded value"},
        {random, goodState, fastResumeFile + ": byte 0x00 at offset 0 starts no bencoded value"},
        {"", goodState, fastResumeFile + ": data ends inside a value at offset 0"},
        {"li1ee", goodState, fastResumeFile + ": the top-level value is a list, not a dictionary"},
        {"de", "xyz", stateFile + ": not a pickle: it starts with byte 0x78"},
        {"de", "", stateFile + ": empty, not a pickle"},
        {"de", "N.", stateFile + ": the top-level value is None, not a dictionary"},
        {"de", "(dp0\nS'torrents'\np1\nI5\ns.", stateFile + ": \"torrents\" is 5, not a list"},
        {"de", goodState, "no failure"},
    };
    for (const auto& c : cases) {
        // Both entries are overwritten on each pass, so no case sees the bytes of the one before
        // it.
        memory.files[state / "torrents.fastresume"] = c.fastResume;
        memory.files[state / "torrents.state"] = c.state;
        EXPECT_EQ(ExportMessage(Dir("valid")), c.message) << c.fastResume << " / " << c.state;
    }
}

TEST_F(DelugeStateStoreTest, ExportsThroughTheProviderAlone) {
    MakeEmptyDelugeDir(Dir("valid"));
    const fs::path state = Dir("valid") / "state";
    const std::string id(40, 'a');
    memory.files[state / "torrents.fastresume"] = "de";
    // One torrent as a protocol-0 pickle. The closing "sas." sets save_path in the inner
    // dictionary, appends that dictionary to the list, sets the list as "torrents" in the outer
    // dictionary and stops.
    memory.files[state / "torrents.state"] =
        "(dp0\nS'torrents'\np1\n(lp2\n(dp3\nS'torrent_id'\np4\nS'" + id +
        "'\np5\nsS'save_path'\np6\nS'/data'\np7\nsas.";
    auto boxes = store.ExportBoxes(Dir("valid"), memory, report);
    // The two state files are read at once, in either order, the labels after them.
    ASSERT_EQ(memory.opened.size(), 3u);
    // Only the first two are sorted, because only their order is open. The third stays where it
    // was, so the comparison still proves that label.conf was opened last; its absence from the
    // provider is not a failure.
    std::sort(memory.opened.begin(), memory.opened.begin() + 2);
    ASSERT_EQ(memory.opened,
              (std::vector<fs::path>{state / "torrents.fastresume", state / "torrents.state",
                                     Dir("valid") / "label.conf"}));
    Box box;
    try {
        boxes->Next(box);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to open for reading: " + (state / (id + ".torrent")).string());
    }
    // The failed torrent has been used up: the next call moves past it and reports the end instead
    // of throwing again, so a caller can go on after a bad torrent.
    EXPECT_FALSE(boxes->Next(box));
}

// A Deluge directory with one torrent "t" on disk, its state pickled from JSON; its metainfo
// has a comment of commentBytes when that is not 0.
void WriteOneTorrentDir(const fs::path& dir, bool withFastResume, std::size_t commentBytes = 0) {
    Json::Value torrent;
    if (commentBytes != 0) {
        torrent["comment"] = std::string(commentBytes, 'c');
    }
    torrent["info"]["name"] = "t";
    // The length equals the piece length, so the torrent has exactly one piece, and one byte of
    // "pieces" below covers it.
    torrent["info"]["length"] = 16384;
    torrent["info"]["piece length"] = 16384;
    // Must follow the filling of "info", since the id is derived from it and also names the
    // .torrent file and the fast-resume key. The comment lies outside "info", so its size does not
    // change the id.
    const std::string id = InfoHashOf(torrent);
    Json::Value entry;
    entry["torrent_id"] = id;
    entry["save_path"] = "/data";
    entry["file_priorities"].append(4);
    Json::Value state;
    state["torrents"].append(entry);
    WriteFile(dir / "state" / "torrents.state", Pickle(state));
    WriteFile(dir / "state" / (id + ".torrent"), Bencode(torrent));
    if (withFastResume) {
        Json::Value resume;
        resume["pieces"] = "\1";
        Json::Value fastResume;
        // Encoded twice: each value of the outer dictionary is a byte string that itself holds a
        // bencoded dictionary.
        fastResume[id] = Bencode(resume);
        WriteFile(dir / "state" / "torrents.fastresume", Bencode(fastResume));
    }
}

// Reads real files and draws every box. The provider is declared before the boxes and so outlives
// them, which it must, as Next still opens .torrent files through it.
std::vector<Box> ExportAll(DelugeStateStore& store, const fs::path& dir) {
    MigrationTransaction files(false);
    auto boxes = store.ExportBoxes(dir, files, TestReport());
    std::vector<Box> all;
    for (Box box; boxes->Next(box);) all.push_back(box);
    return all;
}

// Deluge writes no torrents.fastresume while it has no resume data (no torrents, or after a
// crash): completion is then unknown, and no torrents is no torrents.
TEST_F(DelugeStateStoreTest, WithoutFastResumeCompletionIsUnknown) {
    WriteOneTorrentDir(Dir("crashed"), false);
    const std::vector<Box> boxes = ExportAll(store, Dir("crashed"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].completionUnknown);
    EXPECT_TRUE(boxes[0].blocks.empty());

    WriteOneTorrentDir(Dir("whole"), true);
    const std::vector<Box> whole = ExportAll(store, Dir("whole"));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_FALSE(whole[0].completionUnknown);
    // One piece, marked in the resume data, gives one entry. Together with the known completion
    // this tells the case from "crashed", where the blocks are empty because nothing is known.
    EXPECT_EQ(whole[0].blocks.size(), 1u);

    Json::Value empty;
    // The array type is given explicitly, because a default Json::Value is null and would not be
    // pickled as an empty list.
    empty["torrents"] = Json::Value(Json::arrayValue);
    WriteFile(Dir("empty") / "state" / "torrents.state", Pickle(empty));
    EXPECT_TRUE(ExportAll(store, Dir("empty")).empty());
}

// Read by a worker under a memory budget, a torrent holds its .torrent file's size of it from
// 1 MiB on, until the worker gives it back; a small one holds nothing.
TEST_F(DelugeStateStoreTest, ALargeTorrentHoldsItsMetainfoSizeOfTheBudget) {
    MemoryBudget budget(std::uint64_t{64} << 20);
    // Declared after the budget, so it ends before the budget it refers to is destroyed.
    const TorrentBudgetScope underBudget(budget);
    for (const std::size_t comment : {std::size_t{0}, std::size_t{3} << 20}) {
        const fs::path dir = Dir("comment-" + std::to_string(comment));
        WriteOneTorrentDir(dir, true, comment);
        // The size is taken from the file on disk, since encoding adds the other keys to the 3 MiB
        // comment. The directory holds a single .torrent file, so the loop can set the value only
        // once.
        std::uintmax_t metainfoBytes = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(dir / "state")) {
            if (file.path().extension() == ".torrent") {
                metainfoBytes = fs::file_size(file.path());
            }
        }
        MigrationTransaction files(false);
        auto boxes = store.ExportBoxes(dir, files, TestReport());
        Box box;
        ASSERT_TRUE(boxes->Next(box));
        // The large torrent takes its whole file size, not just the part above 1 MiB.
        EXPECT_EQ(budget.Taken(), comment == 0 ? 0 : metainfoBytes);
        GiveBackTorrentBytes();
        EXPECT_EQ(budget.Taken(), 0u);
    }
}

TEST_F(DelugeStateStoreTest, LabelsComeFromLabelConf) {
    const std::string header = "{\n    \"file\": 1,\n    \"format\": 1\n}";
    struct Case {
        const char* name;
        std::optional<std::string> labelConf;  // nullopt: no file
        std::vector<std::string> labels;
        std::string printed;      // after the path of label.conf
        bool unreadable = false;  // label.conf is a directory
    };
    // The header is 34 bytes and the cut-off data object 11, so offset 45 is the end of the text:
    // the parser ran out of input.
    const std::string damaged =
        ": not valid JSON at offset 45; the torrents are moved without labels\n";
    // Whatever is wrong with label.conf, the torrent is still exported, without labels and with
    // one printed line. A missing file is normal and prints nothing.
    const Case cases[] = {
        {"labelled",
         header + "{\"labels\": {\"tv\": {}}, \"torrent_labels\": {\"ID\": \"tv\"}}",
         {"tv"},
         ""},
        {"other torrents",
         header + "{\"labels\": {}, \"torrent_labels\": {\"x\": \"tv\"}}",
         {},
         ""},
        {"no plugin", std::nullopt, {}, ""},
        {"damaged", header + "{\"labels\": ", {}, damaged},
        {"one object",
         header,
         {},
         ": not a header and a data object; the torrents are moved without labels\n"},
        {"unreadable", "", {}, ": Is a directory; the torrents are moved without labels\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = Dir(c.name);
        WriteOneTorrentDir(dir, true);
        // Tested first, so that the path becomes a directory and the case's labelConf is not
        // written.
        if (c.unreadable) {
            fs::create_directories(dir / "label.conf");
        } else if (c.labelConf) {
            std::string text = *c.labelConf;
            const std::size_t at = text.find("\"ID\"");
            // The id is known only after the torrent has been written, so a first export supplies
            // it. at + 1 skips the opening quote, and the two letters between the quotes are
            // replaced.
            if (at != std::string::npos) text.replace(at + 1, 2, ExportAll(store, dir)[0].infoHash);
            WriteFile(dir / "label.conf", text);
        }
        // Capture starts after that first export, so only the output of the export under test is
        // compared.
        testing::internal::CaptureStdout();
        const std::vector<Box> boxes = ExportAll(store, dir);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].labels, c.labels);
        const std::string prefix = c.unreadable ? "Unable to read: " : "";
        EXPECT_EQ(printed,
                  c.printed.empty() ? "" : prefix + (dir / "label.conf").string() + c.printed);
    }
}

TEST_F(DelugeStateStoreTest, FindConfigDirLooksWhereDelugeKeepsIt) {
    MakeEmptyDelugeDir(Dir("appdata") / "deluge");
    MakeEmptyDelugeDir(Dir("xdg") / "deluge");
    MakeEmptyDelugeDir(Dir("home") / ".config" / "deluge");
    fs::create_directories(Dir("bare"));
    const std::string appdata = Dir("appdata").string();
    const std::string xdg = Dir("xdg").string();
    const std::string home = Dir("home").string();
    const std::string bare = Dir("bare").string();
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        fs::path expected;
    };
    // An empty path means nothing was found. An empty variable counts as unset, and a relative
    // XDG_CONFIG_HOME is passed over in favour of HOME. An absolute one without a "deluge"
    // directory ends the search, though HOME has one.
    const Case cases[] = {
        {appdata, xdg, home, Dir("appdata") / "deluge"},
        // A set APPDATA is the only place looked at.
        {bare, xdg, home, {}},
        {std::nullopt, xdg, home, Dir("xdg") / "deluge"},
        {std::string(), xdg, home, Dir("xdg") / "deluge"},
        {std::nullopt, bare, home, {}},
        {std::nullopt, std::string("relative"), home, Dir("home") / ".config" / "deluge"},
        {std::nullopt, std::nullopt, home, Dir("home") / ".config" / "deluge"},
        {std::nullopt, std::nullopt, bare, {}},
        {std::nullopt, std::nullopt, std::nullopt, {}},
        {std::nullopt, std::string(), std::string(), {}},
    };
    for (const Case& c : cases) {
        // All three variables are set on every pass, so the machine's own environment cannot
        // decide a case.
        ScopedEnvironment a("APPDATA", c.appdata);
        ScopedEnvironment x("XDG_CONFIG_HOME", c.xdg);
        ScopedEnvironment h("HOME", c.home);
        EXPECT_EQ(store.FindConfigDir(), c.expected)
            << c.appdata.value_or("(unset)") << " " << c.xdg.value_or("(unset)") << " "
            << c.home.value_or("(unset)");
    }
}

}  // namespace
