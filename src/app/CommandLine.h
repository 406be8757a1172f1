#pragma once

#include <boost/program_options/options_description.hpp>

#include <string>

// The whole program: installs the UTF-8 locale, parses argv (UTF-8), answers --version and
// --help, else runs one migration. Every exception ends in one "Error: <message>" line on
// standard error. Returns the exit status: 0, or 1 after an error.
int RunCommandLine(int argc, char** argv);

void PrintVersion();
void PrintUsage(const std::string& programName,
                const boost::program_options::options_description& options);
