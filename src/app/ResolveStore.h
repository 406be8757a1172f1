#pragma once

#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>

#include "store/ITorrentStateStore.h"

// Resolves one side of the migration ("source" or "target", for messages) from a client name,
// a configuration directory or both, either possibly empty, through the client registry. On
// return clientName holds the client's display name and configDir the canonical absolute
// directory (of the part that exists, for a directory that does not exist yet given with a
// client whose store takes new ones). Throws Exception with the resolution messages: an unknown
// name lists the known clients, and a directory that does not exist or cannot be opened gets the
// messages of SideDirectory.h.
std::unique_ptr<ITorrentStateStore> ResolveStore(const std::string& optionName,
                                                 std::string& clientName,
                                                 boost::filesystem::path& configDir);
