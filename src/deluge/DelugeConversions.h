#pragma once

#include <cstdint>

#include "model/Box.h"

// Conversions from Deluge's torrent state to Box fields. Pure functions: no state, no locks,
// nothing thrown but allocation failures.

// A Deluge speed limit in KiB/s (Deluge counts 1024 bytes, as libtorrent does; fractions occur):
// above 0 is a limit of round(KiB/s x 1024) bytes per second (123.5 gives 126464); 0 and below
// are "no limit of the torrent's own" (libtorrent takes 0 and -1 as unlimited, and Deluge's
// session limits still apply), so the client-wide setting follows.
Box::Limit ToSpeedLimit(double kibPerSecond);

// Sets file.doNotDownload and file.priority from a Deluge file priority. Deluge 1.x (state pickled
// with protocol 0 or 1) ranks 0 skip, 1 normal, 2 high, 5 highest; Deluge 2.x (protocol 2 and
// later) keeps libtorrent's numbers, 0 skip, 1 low, 4 normal, 7 high (see
// libtorrent/FilePriority.h). Values outside those ranges are not clamped; negative ones mean
// normal.
void ApplyFilePriority(std::int32_t delugePriority, int pickleProtocol, Box::FileInfo& file);
