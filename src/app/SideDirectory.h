#pragma once

#include <boost/filesystem/path.hpp>
#include <string>

// Checks for the directory of one side ("source" or "target") of a migration, whose messages
// name the side and the directory.

// Throws Exception "<side> directory \"<dir>\" does not exist", "... is not a directory" or
// "Unable to open <side> directory \"<dir>\": <reason>" unless dir is a directory that can be
// looked into.
void CheckSideDirectory(const std::string& side, const boost::filesystem::path& dir);

// dir made absolute against the current directory, "." and ".." removed and symbolic links
// resolved, after CheckSideDirectory.
boost::filesystem::path CanonicalSideDirectory(const std::string& side,
                                               const boost::filesystem::path& dir);

// A directory that does not exist yet, made absolute against the current directory with the
// part of it that exists canonical. Throws Exception naming the side and the directory when
// that part cannot be looked into.
boost::filesystem::path NewSideDirectory(const std::string& side,
                                         const boost::filesystem::path& dir);

// The message of a failure about the side's directory, naming the side and the directory:
// "<what>: <side> directory \"<dir>\"".
std::string SideDirectoryMessage(const std::string& what, const std::string& side,
                                 const boost::filesystem::path& dir);
