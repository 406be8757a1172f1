#pragma once

#include "store/StoreFactory.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

// Resolves one side of the migration ("source" or "target", for messages) from a client name,
// a configuration directory or both, either possibly empty. On return clientName holds the
// client's display name and configDir the canonical absolute directory. Throws Exception with
// the resolution messages, or the filesystem library's error for a directory that does not
// exist.
std::unique_ptr<ITorrentStateStore> ResolveStore(StoreFactory& factory,
                                                 const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir);
