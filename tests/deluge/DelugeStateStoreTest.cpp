#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "MemoryFileProvider.h"
#include "deluge/DelugeStateStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

class DelugeStateStoreTest : public ::testing::Test {
protected:
    TempDir temp;
    DelugeStateStore store;
    MemoryFileProvider memory;
    ImportReport report{std::cout, false};

    fs::path Dir(const std::string& name) { return temp.path() / name; }

    std::string ExportMessage(const fs::path& dir) {
        try {
            store.ExportBoxes(dir, memory);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    std::string ImportMessage(const fs::path& dir) {
        try {
            store.ImportBoxes(dir, nullptr, memory, report);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
};

TEST_F(DelugeStateStoreTest, ServesDeluge) {
    EXPECT_EQ(store.GetClient(), ClientId::Deluge);
}

TEST_F(DelugeStateStoreTest, ValidDirectoryHasBothStateFiles) {
    MakeEmptyDelugeDir(Dir("valid"));
    EXPECT_TRUE(store.IsValidConfigDir(Dir("valid")));

    WriteFile(Dir("links") / "targets" / "a", "de");
    WriteFile(Dir("links") / "targets" / "b", "");
    fs::create_directories(Dir("links") / "state");
    fs::create_symlink(Dir("links") / "targets" / "a",
                       Dir("links") / "state" / "torrents.fastresume");
    fs::create_symlink(Dir("links") / "targets" / "b", Dir("links") / "state" / "torrents.state");
    EXPECT_TRUE(store.IsValidConfigDir(Dir("links")));
}

TEST_F(DelugeStateStoreTest, RejectsDirectoriesWithoutBothStateFiles) {
    WriteFile(Dir("only-state") / "state" / "torrents.state", "");
    WriteFile(Dir("only-fastresume") / "state" / "torrents.fastresume", "");
    fs::create_directories(Dir("fastresume-dir") / "state" / "torrents.fastresume");
    WriteFile(Dir("fastresume-dir") / "state" / "torrents.state", "");
    WriteFile(Dir("state-dir") / "state" / "torrents.fastresume", "");
    fs::create_directories(Dir("state-dir") / "state" / "torrents.state");
    WriteFile(Dir("flat") / "torrents.fastresume", "");
    WriteFile(Dir("flat") / "torrents.state", "");
    fs::create_directories(Dir("broken-link") / "state");
    WriteFile(Dir("broken-link") / "state" / "torrents.state", "");
    fs::create_symlink(Dir("nowhere"), Dir("broken-link") / "state" / "torrents.fastresume");
    WriteFile(Dir("file"), "");
    for (const char* name : {"missing", "only-state", "only-fastresume", "fastresume-dir",
                             "state-dir", "flat", "broken-link", "file"}) {
        EXPECT_FALSE(store.IsValidConfigDir(Dir(name))) << name;
        EXPECT_EQ(ExportMessage(Dir(name)),
                  "Bad Deluge configuration directory: \"" + Dir(name).string() + "\"");
        EXPECT_EQ(ImportMessage(Dir(name)),
                  "Bad Deluge configuration directory: \"" + Dir(name).string() + "\"");
    }
    EXPECT_FALSE(store.IsValidConfigDir(""));
    EXPECT_TRUE(memory.opened.empty());
}

TEST_F(DelugeStateStoreTest, BadDirectoryIsNamedAsTheCallerGaveIt) {
    EXPECT_EQ(ExportMessage("relative/../dir/"),
              "Bad Deluge configuration directory: \"relative/../dir/\"");
}

TEST_F(DelugeStateStoreTest, IsNoTargetYet) {
    MakeEmptyDelugeDir(Dir("valid"));
    EXPECT_EQ(ImportMessage(Dir("valid")), "Deluge cannot be a migration target yet");
}

TEST_F(DelugeStateStoreTest, FastResumeIsReadFirst) {
    // The directory is valid on disk, but the provider has neither file.
    MakeEmptyDelugeDir(Dir("valid"));
    EXPECT_EQ(
        ExportMessage(Dir("valid")),
        "Unable to open for reading: " + (Dir("valid") / "state" / "torrents.fastresume").string());
    EXPECT_EQ(memory.opened.size(), 1u);
}

TEST_F(DelugeStateStoreTest, FastResumeFailureComesBeforeTheState) {
    // The two files are decoded at the same time; their failures are reported as if one came
    // after the other.
    MakeEmptyDelugeDir(Dir("valid"));
    const fs::path state = Dir("valid") / "state";
    const std::string badFastResume = "i12";
    const std::string fastResumeEnds =
        "Unexpected end of file: " + (state / "torrents.fastresume").string();
    const std::string badState = "(dp0\nS'torrents'\np1\n(lp2\nZ";
    const struct {
        std::string fastResume;
        std::string state;
        std::string message;
    } cases[] = {
        {badFastResume, badState, fastResumeEnds},
        {badFastResume, "(dp0\n.", fastResumeEnds},
        {"de", badState, "Pickle opcode \"Z\" not yet supported"},
        {"de", "(dp0\n.", "no failure"},
    };
    for (const auto& c : cases) {
        memory.files[state / "torrents.fastresume"] = c.fastResume;
        memory.files[state / "torrents.state"] = c.state;
        EXPECT_EQ(ExportMessage(Dir("valid")), c.message) << c.fastResume << " / " << c.state;
    }
}

TEST_F(DelugeStateStoreTest, ExportsThroughTheProviderAlone) {
    MakeEmptyDelugeDir(Dir("valid"));
    const fs::path state = Dir("valid") / "state";
    memory.files[state / "torrents.fastresume"] = "de";
    memory.files[state / "torrents.state"] =
        "(dp0\nS'torrents'\np1\n(lp2\n(dp3\nS'torrent_id'\np4\nS'abc'\np5\nsas.";
    auto boxes = store.ExportBoxes(Dir("valid"), memory);
    ASSERT_EQ(memory.opened,
              (std::vector<fs::path>{state / "torrents.fastresume", state / "torrents.state"}));
    Box box;
    try {
        boxes->Next(box);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to open for reading: " + (state / "abc.torrent").string());
    }
    EXPECT_FALSE(boxes->Next(box));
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
        ScopedEnvironment a("APPDATA", c.appdata);
        ScopedEnvironment x("XDG_CONFIG_HOME", c.xdg);
        ScopedEnvironment h("HOME", c.home);
        EXPECT_EQ(store.FindConfigDir(), c.expected)
            << c.appdata.value_or("(unset)") << " " << c.xdg.value_or("(unset)") << " "
            << c.home.value_or("(unset)");
    }
}

}  // namespace
