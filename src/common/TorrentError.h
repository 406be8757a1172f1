#pragma once

#include <string>

#include "common/Exception.h"

// A failure that concerns one torrent alone: the run skips that torrent and goes on with the
// others. id is the torrent's info-hash as 40 hex digits and name its display name, either empty
// when not known yet. what() is the reason alone, without id or name.
class TorrentError : public Exception {
public:
    TorrentError(std::string id, std::string name, const std::string& reason);

    const std::string& Id() const { return id; }
    const std::string& Name() const { return name; }

private:
    std::string id;
    std::string name;
};
