/*
 * Turns the program's arguments into a migration run and its outcome into an exit status.
 * RunCommandLine binds the options to one Arguments object, lets the parser fill it, unquotes the
 * two directories and hands the settings to RunMigration. Text for the user goes through stream
 * buffers that share one Progress with the run. Failures come back as exceptions to a single
 * handler, which words them and picks the status. A run that returns ends the process at once,
 * while --help, --version and failures return to the caller normally.
 */
#include "app/CommandLine.h"

#include <unistd.h>

#include <boost/locale/generator.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ios>
#include <iostream>
#include <locale>
#include <new>
#include <system_error>

#include "app/MigrationRun.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "common/SystemError.h"
#include "io/RollbackFailure.h"
#include "pipeline/ProgressStreamBuf.h"
#include "store/ClientRegistry.h"

namespace po = boost::program_options;

namespace {

// The run settings as the option parser fills them in.
struct Arguments {
    MigrationSettings settings;
    // The two directories stay plain text while parsing; DirectoryArgument turns them into the
    // paths in settings afterwards.
    std::string sourceDir;
    std::string targetDir;
};

// The global locale has to be set first: the default-constructed std::locale given to path::imbue
// is a copy of whatever is global at that moment.
void InstallUtf8Locale() {
    boost::locale::generator generator;
    std::locale::global(generator(""));
    boost::filesystem::path::imbue(std::locale());
}

// The returned description keeps pointers into arguments, which must therefore stay alive and in
// place until po::notify has written the values through them.
po::options_description DescribeOptions(Arguments& arguments) {
    MigrationSettings& settings = arguments.settings;
    const unsigned width = po::options_description::m_default_line_length;
    po::options_description main("Main options", width, width / 2);
    main.add_options()("source", po::value(&settings.sourceName)->value_name("name"),
                       "source client name")("source-dir",
                                             po::value(&arguments.sourceDir)->value_name("path"),
                                             "source client configuration directory")(
        "target", po::value(&settings.targetName)->value_name("name"), "target client name")(
        "target-dir", po::value(&arguments.targetDir)->value_name("path"),
        "target client configuration directory")(
        "no-backup", po::bool_switch(&settings.noBackup),
        "do not backup target client configuration directory")(
        "dry-run", po::bool_switch(&settings.dryRun), "check and report everything, write nothing")(
        "force", po::bool_switch(&settings.force), "write even while a client uses a directory");
    MoveSettings& move = settings.move;
    po::options_description moving("Moving to another machine", width, width / 2);
    // Options marked composing may be repeated and collect their values in a vector; repeating a
    // single-valued one such as --source ends in the "given more than once" message.
    moving.add_options()("map-path", po::value(&move.mapPaths)->value_name("FROM=TO")->composing(),
                         "where a folder of the old machine is now")(
        "only", po::value(&move.only)->value_name("pattern")->composing(),
        "move only torrents matching: hash, label:N, path:DIR")(
        "exclude", po::value(&move.exclude)->value_name("pattern")->composing(),
        "leave out torrents matching the pattern")("skip-missing-data",
                                                   po::bool_switch(&move.skipMissingData),
                                                   "skip torrents whose data is not found")(
        "no-data-check", po::bool_switch(&move.noDataCheck), "do not look for the torrents' data")(
        "report", po::value(&move.reportFile)->value_name("file"),
        "write what became of each torrent (JSON Lines)");
    po::options_description other("Other options", width, width / 2);
    other.add_options()("verbose", po::bool_switch(&settings.verbose),
                        "print a line for every torrent moved")("version", "print program version")(
        "help,h", "print this help message");
    po::options_description all(width, width / 2);
    all.add(main).add(moving).add(other);
    return all;
}

void PrintClients() {
    std::cout << "\nClients: " << KnownClientNames() << "\nDirections:\n";
    for (const std::string& direction : SupportedDirections()) {
        std::cout << "  " << direction << "\n";
    }
    // Statuses 1 and 3 are chosen in RunCommandLine's handler and the others come from
    // RunMigration's result, so this text has to change together with both.
    std::cout << "\nExit status:\n"
                 "  0  every torrent was moved\n"
                 "  2  the migration ran and at least one torrent was skipped\n"
                 "  1  nothing was changed; an \"Error:\" line on standard error says why\n"
                 "  3  the commit failed and some files could not be put back; the \"Error:\"\n"
                 "     line says how many, and where their old versions are\n";
}

// The option library's failures in our words.
std::string CommandLineError(const po::error& error) {
    // Not every po::error carries an option name, hence the pointer cast; option stays empty
    // without one and the last line falls back to a general message. The name can be text the user
    // typed, so it goes through Printable.
    const auto* named = dynamic_cast<const po::error_with_option_name*>(&error);
    const std::string option = named != nullptr ? Printable(named->get_option_name()) : "";
    if (dynamic_cast<const po::unknown_option*>(&error) != nullptr) {
        return "Unknown option " + option + " (see --help)";
    }
    if (dynamic_cast<const po::multiple_occurrences*>(&error) != nullptr) {
        return "Option " + option + " is given more than once";
    }
    // The parser accepts unique prefixes of long options, so "--no" lands here: it fits both
    // --no-backup and --no-data-check.
    if (dynamic_cast<const po::ambiguous_option*>(&error) != nullptr) {
        return "Option " + option + " is ambiguous (see --help)";
    }
    const auto* syntax = dynamic_cast<const po::invalid_command_line_syntax*>(&error);
    if (syntax != nullptr && syntax->kind() == po::invalid_syntax::missing_parameter) {
        return "Option " + option + " needs a value";
    }
    // A switch given a value, as in "--dry-run=1".
    if (syntax != nullptr && syntax->kind() == po::invalid_syntax::extra_parameter) {
        return "Option " + option + " takes no value";
    }
    return option.empty() ? "Invalid command line" : "Invalid use of option " + option;
}

// What a failure says to the user: our own messages as they are, others as one line.
std::string ErrorText(const std::exception& error) {
    if (dynamic_cast<const Exception*>(&error) != nullptr) {
        return Printable(error.what());
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "Not enough memory";
    }
    const auto* stream = dynamic_cast<const std::ios_base::failure*>(&error);
    if (stream != nullptr) {
        // Only these two categories hold an operating system error number. A stream failure may
        // instead carry the iostream category, whose value would yield an unrelated system
        // message, so the detail is left out then.
        const bool system = stream->code().category() == std::system_category() ||
                            stream->code().category() == std::generic_category();
        return "Unable to read or write a file" +
               (system ? ": " + SystemErrorText(stream->code().value()) : std::string());
    }
    return "Unexpected failure: " + Printable(error.what());
}

// Ends the process without running destructors or atexit handlers. std::_Exit need not flush
// anything, so the C++ streams and the C stdio buffers are flushed by hand first; otherwise the
// last output could be lost.
[[noreturn]] void ExitNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

// Strips the quoted form of a path, in which & makes the next character literal: "a&"b" with its
// outer quotes becomes a"b, and "a&&b" becomes a&b. Text that isn't quoted correctly from end to
// end is returned unchanged, so a directory whose name really contains quotes can still be given.
// A pair of quotes with nothing between them gives an empty path.
boost::filesystem::path DirectoryArgument(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return text;
    }
    std::string inside;
    // Stops before the closing quote, so inside receives neither outer quote.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '"') {
            return text;  // a quote that ends early: the text is a name of its own
        }
        if (text[i] == '&') {
            ++i;
            // After the skip, i is at the escaped character; if that is the last one, as in "a&",
            // no quote is left to close the text.
            if (i + 1 == text.size()) {
                return text;  // the closing quote escaped
            }
        }
        inside += text[i];
    }
    return inside;
}

void PrintVersion() {
    std::cout << "Torrent state migration tool, version 1.0\n"
                 "Copyright (c) 2026 The torrent-mover developers\n"
                 "\n"
                 "This program is free software under the MIT License; see the LICENSE file.\n"
                 "It comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.\n"
                 "You may use, copy, modify and distribute it under the licence's terms.\n";
}

void PrintUsage(const std::string& programName, const po::options_description& options) {
    std::cout << "Usage: " << programName << " [options]" << std::endl;
    std::cout << options;
}

int RunCommandLine(int argc, char** argv) {
    try {
        InstallUtf8Locale();
        const std::string programName = boost::filesystem::path(argv[0]).filename().string();
        Arguments arguments;
        const po::options_description options = DescribeOptions(arguments);
        po::variables_map variables;
        try {
            po::store(po::parse_command_line(argc, argv, options), variables);
            // Only here do the parsed values reach arguments; until then they exist in variables
            // alone.
            po::notify(variables);
        } catch (const po::error& error) {
            // Rethrown as Exception so that ErrorText shows the wording as it is, without the
            // "Unexpected failure" prefix.
            throw Exception(CommandLineError(error));
        }
        // Both informational options return before the directories are looked at, so they work
        // without any other argument; --version wins when both are given.
        if (variables.count("version") != 0) {
            PrintVersion();
            return 0;
        }
        if (variables.count("help") != 0) {
            PrintVersion();
            std::cout << std::endl;
            PrintUsage(programName, options);
            PrintClients();
            return 0;
        }
        arguments.settings.sourceDir = DirectoryArgument(arguments.sourceDir);
        arguments.settings.targetDir = DirectoryArgument(arguments.targetDir);
        const std::unique_ptr<Progress> progress = Progress::ForTerminal(STDERR_FILENO);
        // Both buffers refer to progress and to the standard streams' own buffers, so progress is
        // declared before them and outlives them when an exception unwinds the block.
        ProgressStreamBuf out(*std::cout.rdbuf(), *progress);
        ProgressStreamBuf err(*std::cerr.rdbuf(), *progress);
        std::ostream outStream(&out);
        std::ostream errStream(&err);
        Reporter report(outStream, errStream, arguments.settings.verbose);
        // RunMigration finishes before ExitNow is entered. If it throws, ExitNow is never reached
        // and the handler below decides the status.
        ExitNow(RunMigration(arguments.settings, report, *progress));
    } catch (const std::exception& e) {
        // The wrapped streams and their Reporter are already destroyed here, so a new one writes
        // straight to the standard streams.
        Reporter(std::cout, std::cerr, false).Error(ErrorText(e));
        return dynamic_cast<const RollbackFailure*>(&e) != nullptr ? 3 : 1;
    }
}
