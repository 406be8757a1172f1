#pragma once

#include <cstdint>

#include "model/Box.h"

// libtorrent's file priorities ("file_priority" of its resume data): 0 do not download, 1 low,
// 4 the default (normal), 7 top, 2, 3, 5 and 6 in between. Pure functions.

// Sets file.doNotDownload and file.priority from a libtorrent priority. Values outside 0..7,
// which libtorrent never writes, are not clamped: below 0 is normal, above 7 beyond top.
void ApplyLibtorrentFilePriority(std::int32_t priority, Box::FileInfo& file);

// The libtorrent priority of file: 0 when it is not downloaded, else its Box priority on 1..7
// (clamped), normal at 4.
std::int32_t LibtorrentFilePriority(const Box::FileInfo& file);
