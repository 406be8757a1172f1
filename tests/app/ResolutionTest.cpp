/*
 * Runs the built program against scratch directories and checks how it settles on a source and a
 * target, by comparing exit status, standard output and standard error as exact text. The fixture
 * prepares one empty Deluge directory and one Transmission directory, and holds the options under
 * which the program runs. A test first adjusts the environment or working directory in those
 * options, then calls the fixture's run helper, which passes them on. Successful runs end with
 * status 0 and a line of zero counts, failing ones with status 1 and a single error line.
 */
#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Joins the quotes by hand because streaming a boost path would also escape characters inside it.
std::string Quoted(const fs::path& dir) {
    return "\"" + dir.string() + "\"";
}

// Runs the tool with HOME in a scratch directory and no other way of finding Deluge's
// directory, unless the test adds one.
class Resolution : public testing::Test {
protected:
    Resolution() {
        home = temp.path() / "home";
        fs::create_directories(home);
        deluge = temp.path() / "deluge";
        transmission = temp.path() / "transmission";
        MakeEmptyDelugeDir(deluge);
        MakeTransmissionDir(transmission);
        options.env = {
            {"HOME", home.string()}, {"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    }

    // Reads options at the time of the call, so a change to the environment or working directory
    // must come before it.
    ProgramResult Run(std::vector<std::string> args) {
        return RunProgram(TM_BINARY, std::move(args), options);
    }

    // GoogleTest builds a new fixture for each test, so changes to these fields never carry over
    // to another test. Within one test they persist from run to run.
    TempDir temp;
    fs::path home, deluge, transmission;
    ProgramOptions options;
};

// The three spellings of the name differ only in case and must all select Deluge. With APPDATA set
// to a scratch directory, for example, "DELUGE" must lead to the "deluge" directory inside it.
TEST_F(Resolution, SourceNameFindsTheDefaultDirectory) {
    const struct {
        std::string variable;  // empty: found through HOME
        std::string name;
    } cases[] = {{"", "deluge"}, {"APPDATA", "DELUGE"}, {"XDG_CONFIG_HOME", "dElUgE"}};
    for (const auto& c : cases) {
        TempDir config;
        const fs::path expected =
            c.variable.empty() ? home / ".config" / "deluge" : config.path() / "deluge";
        MakeEmptyDelugeDir(expected);
        if (!c.variable.empty()) {
            options.env[c.variable] = config.path().string();
        }
        const auto result = Run({"--source", c.name, "--target-dir", transmission.string()});
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out,
                  "Source: Deluge (" + Quoted(fs::canonical(expected)) +
                      ")\nTarget: Transmission (" + Quoted(transmission) +
                      ")\nMoved 0 torrents (0 magnets), skipped 0; backed up 0 files\n");
        // Undoes this case's setup so that the next one can be found only through its own
        // variable. The HOME case set no variable, so it clears APPDATA, which is already unset.
        fs::remove_all(home / ".config");
        options.env[c.variable.empty() ? "APPDATA" : c.variable] = std::nullopt;
    }
}

TEST_F(Resolution, FailuresBeforeAnyLineIsPrinted) {
    fs::create_directories(temp.path() / "both" / "state");
    MakeEmptyDelugeDir(temp.path() / "both");
    MakeTransmissionDir(temp.path() / "both");
    options.env["XDG_CONFIG_HOME"] = "relative/dir";  // ignored: not absolute
    // A usable Deluge directory waits where the relative value would lead from HOME, so the first
    // case would succeed instead of failing if the program resolved it that way.
    MakeEmptyDelugeDir(home / "relative" / "dir" / "deluge");
    const std::string target = transmission.string();
    // Names must match in full: neither a trailing space nor a missing last letter is forgiven. An
    // empty --target counts as not given.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--source", "Deluge", "--target-dir", target},
         "No configuration directory found for source torrent client"},
        {{"--source", "Deluge ", "--target-dir", target},
         "Unknown torrent client \"Deluge \" for --source (known clients: Deluge, Transmission, "
         "qBittorrent, rTorrent)"},
        {{"--source", "Delug", "--target-dir", target},
         "Unknown torrent client \"Delug\" for --source (known clients: Deluge, Transmission, "
         "qBittorrent, rTorrent)"},
        {{"--source-dir", (temp.path() / "missing").string(), "--target-dir", target},
         "source directory \"" + (temp.path() / "missing").string() + "\" does not exist"},
        {{"--source-dir", temp.path().string(), "--target-dir", target},
         "No torrent client matched configuration directory: source directory \"" +
             temp.path().string() +
             "\" has neither state/torrents.state (Deluge), torrents/ and resume/ (Transmission), "
             "BT_backup (qBittorrent) nor <HASH>.torrent with <HASH>.torrent.rtorrent (rTorrent)"},
        {{"--source-dir", (temp.path() / "both").string(), "--target-dir", target},
         "More than one torrent client matched configuration directory: source directory \"" +
             (temp.path() / "both").string() +
             "\" (known clients: Deluge, Transmission, qBittorrent, rTorrent)"},
        {{"--source-dir", deluge.string()},
         "target torrent client name and/or configuration directory are not specified"},
        {{"--source-dir", deluge.string(), "--target", ""},
         "target torrent client name and/or configuration directory are not specified"},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, 1) << c.err;
        // Empty output shows that the failure came before the "Source:" line.
        EXPECT_EQ(result.out, "") << c.err;
        EXPECT_EQ(result.err, "Error: " + c.err + "\n");
    }
}

// Naming the client skips the need to detect it, yet a missing directory must give the same
// message as without a name.
TEST_F(Resolution, NamedClientWithMissingDirectorySaysSo) {
    const auto result =
        Run({"--source", "deluge", "--source-dir", (temp.path() / "missing").string(),
             "--target-dir", transmission.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: source directory \"" + (temp.path() / "missing").string() +
                              "\" does not exist\n");
}

TEST_F(Resolution, RelativeDirectoriesAreShownCanonical) {
    // From "home", "../deluge/state/.." leads to the fixture's deluge directory and
    // "./../transmission" to its transmission directory.
    options.cwd = (temp.path() / "home").string();
    const auto result = Run({"--source-dir", "../deluge/state/..", "--target-dir",
                             "./../transmission", "--target", "TRANSMISSION"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The expected paths are not made canonical here, so the match relies on the scratch path
    // containing no symbolic links.
    EXPECT_EQ(result.out, "Source: Deluge (" + Quoted(deluge) + ")\nTarget: Transmission (" +
                              Quoted(transmission) +
                              ")\nMoved 0 torrents (0 magnets), skipped 0; backed up 0 files\n");
}

TEST_F(Resolution, WrongDirectionsFailAfterTheSummaryLines) {
    // In the first case both clients are detected from their directories. In the second the given
    // name wins over detection, so the Deluge directory is announced as Transmission and rejected
    // only afterwards.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--source-dir", transmission.string(), "--target-dir", deluge.string()},
         "Source: Transmission (" + Quoted(transmission) + ")\nTarget: Deluge (" + Quoted(deluge) +
             ")\n",
         "Error: " + (deluge / "state" / "torrents.state").string() +
             ": Deluge 1.3 cannot be a migration target (only Deluge 2 can)\n"},
        {{"--source", "transmission", "--source-dir", deluge.string(), "--target-dir",
          transmission.string()},
         "Source: Transmission (" + Quoted(deluge) + ")\nTarget: Transmission (" +
             Quoted(transmission) + ")\n",
         "Error: source: Bad Transmission configuration directory: \"" + deluge.string() + "\"\n"},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, 1);
        // The exact match also proves that no "Moved" line follows the two summary lines.
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
