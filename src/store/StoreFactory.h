#pragma once

#include <memory>

#include "store/ITorrentStateStore.h"

// Creates stores. Stateless; every call returns a new object owned by the caller.
class StoreFactory {
public:
    // Throws Exception "Unknown torrent client" for a value outside the enumeration.
    std::unique_ptr<ITorrentStateStore> CreateForClient(ClientId client);

    // The one store whose IsValidConfigDir accepts configDir (passed on as given). Throws
    // Exception "No torrent client matched configuration directory" or "More than one torrent
    // client matched configuration directory".
    std::unique_ptr<ITorrentStateStore> GuessByConfigDir(const boost::filesystem::path& configDir);
};
