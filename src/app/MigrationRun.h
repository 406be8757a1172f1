#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// One migration: resolves both sides, prints the "Source: " and "Target: " lines, exports from
// the source, imports into the target through one transaction and commits it. Every failure
// is thrown; nothing is committed then.
void RunMigration(std::string sourceName, boost::filesystem::path sourceDir,
                  std::string targetName, boost::filesystem::path targetDir, bool noBackup);
