#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

const std::string banner =
    "Torrent state migration tool, version 1.0\n"
    "Copyright (c) 2026 The torrent-mover developers\n"
    "\n"
    "This program is free software under the MIT License; see the LICENSE file.\n"
    "It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.\n"
    "You may use, copy, modify and distribute it under the licence's terms.\n";

const std::string usage =
    "Usage: torrent-mover [options]\n"
    "\n"
    "Main options:\n"
    "  --source name          source client name\n"
    "  --source-dir path      source client configuration directory\n"
    "  --target name          target client name\n"
    "  --target-dir path      target client configuration directory\n"
    "  --no-backup            do not backup target client configuration directory\n"
    "\n"
    "Other options:\n"
    "  --verbose              produce verbose output\n"
    "  --version              print program version\n"
    "  --help                 print this help message\n";

ProgramResult RunTool(std::vector<std::string> args, ProgramOptions options = {}) {
    return RunProgram(TM_BINARY, std::move(args), options);
}

// The program must behave the same whatever the user's locale settings are.
class CommandLineLocale : public testing::TestWithParam<std::optional<std::string>> {
protected:
    ProgramResult RunHere(std::vector<std::string> args) {
        ProgramOptions options;
        options.env = {{"LANG", GetParam()}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}};
        return RunTool(std::move(args), options);
    }
};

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

TEST_P(CommandLineLocale, HelpPrintsBannerAndUsage) {
    for (const auto& args : {std::vector<std::string>{"--help"},
                             std::vector<std::string>{"--help", "--source", "no-such-client"},
                             std::vector<std::string>{"--verbose", "--help"}}) {
        const auto result = RunHere(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner + "\n" + usage);
        EXPECT_EQ(result.err, "");
    }
}

TEST_P(CommandLineLocale, OptionErrorsAreOneErrorLine) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "Error: unrecognised option '--bogus'\n"},
        {{"--help", "--bogus"}, "Error: unrecognised option '--bogus'\n"},
        {{"--source"}, "Error: the required argument for option '--source' is missing\n"},
        {{"--source-dir", "a b"},
         "Error: the argument ('a b') for option '--source-dir' is invalid\n"},
        {{"--target-dir", "\"a\"b"},
         "Error: the argument ('\"a\"b') for option '--target-dir' is invalid\n"},
        {{"--source", "a", "--source", "b"},
         "Error: option '--source' cannot be specified more than once\n"},
        {{},
         "Error: source torrent client name and/or configuration directory are not specified\n"},
    };
    for (const auto& c : cases) {
        const auto result = RunHere(c.args);
        EXPECT_EQ(result.status, 1) << c.err;
        EXPECT_EQ(result.out, "") << c.err;
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_P(CommandLineLocale, QuotedDirectoryMayHoldSpacesAndEscapes) {
    TempDir temp;
    MakeEmptyDelugeDir(temp.path() / "my deluge \"dir\"");
    MakeTransmissionDir(temp.path() / "transmission");
    const auto result =
        RunHere({"--source-dir", "\"" + (temp.path() / "my deluge &\"dir&\"").string() + "\"",
                 "--target-dir", (temp.path() / "transmission").string()});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "Source: Deluge (\"" + (temp.path() / "my deluge &\"dir&\"").string() + "\")");
}

INSTANTIATE_TEST_SUITE_P(Locales, CommandLineLocale,
                         testing::Values(std::nullopt, std::string("C"), std::string("C.UTF-8")));

}  // namespace
