/*
 * Runs the built program with given arguments and compares its exit status, standard output and
 * standard error with exact expected text. Each test goes through the fixture's RunHere, which
 * sets the locale variables and hands over to RunTool, so each is repeated for every locale listed
 * at the end. The banner and usage strings are shared expectations: a change to the program's
 * wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Compared whole, byte for byte, so the final newline counts: the help test adds one more "\n" to
// get the empty line before the usage.
const std::string banner =
    "Torrent state migration tool, version 1.0\n"
    "Copyright (c) 2026 The torrent-mover developers\n"
    "\n"
    "This program is free software under the MIT License; see the LICENSE file.\n"
    "It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.\n"
    "You may use, copy, modify and distribute it under the licence's terms.\n";

// Client names and directions are spelled out rather than computed: four clients give 4 x 3 = 12
// directions, so a new client means new lines here.
const std::string usage =
    "Usage: torrent-mover [options]\n"
    "\n"
    "Main options:\n"
    "  --source name          source client name\n"
    "  --source-dir path      source client configuration directory\n"
    "  --target name          target client name\n"
    "  --target-dir path      target client configuration directory\n"
    "  --no-backup            do not backup target client configuration directory\n"
    "  --dry-run              check and report everything, write nothing\n"
    "  --force                write even while a client uses a directory\n"
    "\n"
    "Moving to another machine:\n"
    "  --map-path FROM=TO     where a folder of the old machine is now\n"
    "  --only pattern         move only torrents matching: hash, label:N, path:DIR\n"
    "  --exclude pattern      leave out torrents matching the pattern\n"
    "  --skip-missing-data    skip torrents whose data is not found\n"
    "  --no-data-check        do not look for the torrents' data\n"
    "  --report file          write what became of each torrent (JSON Lines)\n"
    "\n"
    "Other options:\n"
    "  --verbose              print a line for every torrent moved\n"
    "  --version              print program version\n"
    "  -h [ --help ]          print this help message\n"
    "\n"
    "Clients: Deluge, Transmission, qBittorrent, rTorrent\n"
    "Directions:\n"
    "  Deluge -> Transmission\n"
    "  Deluge -> qBittorrent\n"
    "  Deluge -> rTorrent\n"
    "  Transmission -> Deluge\n"
    "  Transmission -> qBittorrent\n"
    "  Transmission -> rTorrent\n"
    "  qBittorrent -> Deluge\n"
    "  qBittorrent -> Transmission\n"
    "  qBittorrent -> rTorrent\n"
    "  rTorrent -> Deluge\n"
    "  rTorrent -> Transmission\n"
    "  rTorrent -> qBittorrent\n"
    "\n"
    "Exit status:\n"
    "  0  every torrent was moved\n"
    "  2  the migration ran and at least one torrent was skipped\n"
    "  1  nothing was changed; an \"Error:\" line on standard error says why\n"
    "  3  the commit failed and some files could not be put back; the \"Error:\"\n"
    "     line says how many, and where their old versions are\n";

// Without options the program runs with a default ProgramOptions; RunHere passes one that carries
// the locale.
ProgramResult RunTool(std::vector<std::string> args, ProgramOptions options = {}) {
    return RunProgram(TM_BINARY, std::move(args), options);
}

// The program must behave the same whatever the user's locale settings are.
class CommandLineLocale : public testing::TestWithParam<std::optional<std::string>> {
protected:
    ProgramResult RunHere(std::vector<std::string> args) {
        ProgramOptions options;
        // LC_ALL and LC_CTYPE take precedence over LANG, so a value inherited from the shell
        // running the tests would hide the locale under test.
        options.env = {{"LANG", GetParam()}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}};
        return RunTool(std::move(args), options);
    }
};

// With both options given, --version wins over --help, even when it comes second.
TEST_P(CommandLineLocale, VersionPrintsTheBannerOnly) {
    for (const auto& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--help", "--version"},
          std::vector<std::string>{"--version", "--verbose"}}) {
        const auto result = RunHere(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err, "");
    }
}

// Help is answered before the client name is looked up: "no-such-client" still ends with status 0
// and an empty standard error.
TEST_P(CommandLineLocale, HelpPrintsBannerAndUsage) {
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"--help", "--source", "no-such-client"},
                             std::vector<std::string>{"--verbose", "--help"}}) {
        const auto result = RunHere(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner + "\n" + usage);
        EXPECT_EQ(result.err, "");
    }
}

// The whole command line is parsed before any option is acted on, so "--help --bogus" is an error
// and prints no help. A newline inside a value is shown as \x0A, which keeps the message on one
// line.
TEST_P(CommandLineLocale, OptionErrorsAreOneErrorLine) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "Error: Unknown option --bogus (see --help)\n"},
        {{"--help", "--bogus"}, "Error: Unknown option --bogus (see --help)\n"},
        {{"--source"}, "Error: Option --source needs a value\n"},
        {{"--help=yes"}, "Error: Option --help takes no value\n"},
        {{"--source", "a", "--source", "b"}, "Error: Option --source is given more than once\n"},
        {{"--source", "a\nb", "--target-dir", "t"},
         "Error: Unknown torrent client \"a\\x0Ab\" for --source (known clients: Deluge, "
         "Transmission, qBittorrent, rTorrent)\n"},
        {{},
         "Error: source torrent client name and/or configuration directory are not specified\n"},
    };
    for (const auto& c : cases) {
        const auto result = RunHere(c.args);
        // Not even the banner may appear on standard output. The cases have no names, so the
        // expected message is printed to tell which one failed.
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "") << c.err;
        EXPECT_EQ(result.err, c.err);
    }
}

// A directory is taken as the shell passes it, spaces and quotes included; the older form, one
// double-quoted string with '&' escapes, still names what is inside the quotes.
TEST_P(CommandLineLocale, DirectoriesAreTakenAsGivenOrInTheOldQuotedForm) {
    TempDir temp;
    const fs::path plain = temp.path() / "my deluge \"dir\"";
    MakeEmptyDelugeDir(plain);
    MakeTransmissionDir(temp.path() / "my transmission");
    // Both spellings name the same directory. In the second, &" stands for a quote inside the
    // name, and the last bare quote closes the string.
    for (const std::string& given :
         {plain.string(), "\"" + (temp.path() / "my deluge &\"dir&\"").string() + "\""}) {
        // Neither --source nor --target is given: the clients are recognised from what the
        // directories hold.
        const auto result = RunHere(
            {"--source-dir", given, "--target-dir", (temp.path() / "my transmission").string()});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        // Only the first line is compared. It shows the path in the quoted form with '&' escapes,
        // whichever way it was given.
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
                  "Source: Deluge (\"" + (temp.path() / "my deluge &\"dir&\"").string() + "\")");
    }
    // The second quote closes before the end of the argument, so this is not the old form: the
    // text is taken literally, quotes included, and the message repeats it without escapes.
    const auto odd = RunHere({"--source-dir", "\"a\"b", "--target-dir", "t"});
    EXPECT_EQ(odd.err, "Error: source directory \"\"a\"b\" does not exist\n");
}

// std::nullopt stands for no LANG value at all, as opposed to the named "C" locale. Four tests
// over three values make 12 runs.
INSTANTIATE_TEST_SUITE_P(Locales, CommandLineLocale,
                         testing::Values(std::nullopt, std::string("C"), std::string("C.UTF-8")));

}  // namespace
