#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>

#include "store/StoreFactory.h"

// Resolves one side of the migration ("source" or "target", for messages) from a client name,
// a configuration directory or both, either possibly empty. On return clientName holds the
// client's display name and configDir the canonical absolute directory (of the part that exists,
// for a directory given with a client name that does not exist yet). Throws Exception with the
// resolution messages.
std::unique_ptr<ITorrentStateStore> ResolveStore(StoreFactory& factory,
                                                 const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir);
