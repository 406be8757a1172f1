#pragma once

#include <cstdint>

#include "model/Box.h"

// qBittorrent's priority of a file: 0 (do not download), 1 (normal), 6 (high) or 7 (maximum), the
// libtorrent numbers qBittorrent stores in "file_priority". Having nothing below normal, it takes
// libtorrent's 1 to 4 (low to normal) as normal, 5 and 6 as high and 7 as maximum, so a file at
// the Box's normal priority is qBittorrent's Normal. A pure function.
std::int32_t QBittorrentFilePriority(const Box::FileInfo& file);
