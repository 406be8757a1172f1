#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/program_options/options_description.hpp>
#include <string>

// The whole program: installs the UTF-8 locale, parses argv (UTF-8), answers --version and
// --help, else runs one migration. Every exception ends in one "Error: <message>" line on
// standard error. Returns the exit status: 0 (and 2 after a migration that skipped torrents),
// or 1 after an error. After a migration that ran it does not return: it flushes the output and
// ends the process at once, with the status, leaving the migration's memory to the system.
int RunCommandLine(int argc, char** argv);

void PrintVersion();
void PrintUsage(const std::string& programName,
                const boost::program_options::options_description& options);

// A directory as the user gave it: the text itself, spaces and all, or, for the older quoted
// form ("\"...\"", each '&' making the next character literal) when the whole text is one such
// quoted string, what is inside the quotes.
boost::filesystem::path DirectoryArgument(const std::string& text);
