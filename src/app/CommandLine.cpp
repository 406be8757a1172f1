#include "app/CommandLine.h"

#include "app/MigrationRun.h"

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include <exception>
#include <iostream>
#include <locale>

namespace po = boost::program_options;

namespace {

// The run settings, filled in by the option parser.
struct Settings {
    std::string sourceName;
    boost::filesystem::path sourceDir;
    std::string targetName;
    boost::filesystem::path targetDir;
    bool noBackup = false;
    bool verbose = false;  // accepted, has no effect
};

void InstallUtf8Locale() {
    boost::locale::generator generator;
    std::locale::global(generator(""));
    boost::filesystem::path::imbue(std::locale());
}

po::options_description DescribeOptions(Settings& settings) {
    const unsigned width = po::options_description::m_default_line_length;
    po::options_description main("Main options", width, width / 2);
    main.add_options()
        ("source", po::value(&settings.sourceName)->value_name("name"), "source client name")
        ("source-dir", po::value(&settings.sourceDir)->value_name("path"),
         "source client configuration directory")
        ("target", po::value(&settings.targetName)->value_name("name"), "target client name")
        ("target-dir", po::value(&settings.targetDir)->value_name("path"),
         "target client configuration directory")
        ("no-backup", po::bool_switch(&settings.noBackup),
         "do not backup target client configuration directory");
    po::options_description other("Other options", width, width / 2);
    other.add_options()
        ("verbose", po::bool_switch(&settings.verbose), "produce verbose output")
        ("version", "print program version")
        ("help", "print this help message");
    po::options_description all(width, width / 2);
    all.add(main).add(other);
    return all;
}

}  // namespace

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
        Settings settings;
        const po::options_description options = DescribeOptions(settings);
        po::variables_map variables;
        po::store(po::parse_command_line(argc, argv, options), variables);
        po::notify(variables);
        if (variables.count("version") != 0) {
            PrintVersion();
            return 0;
        }
        if (variables.count("help") != 0) {
            PrintVersion();
            std::cout << std::endl;
            PrintUsage(programName, options);
            return 0;
        }
        RunMigration(settings.sourceName, settings.sourceDir, settings.targetName,
                     settings.targetDir, settings.noBackup);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
}
