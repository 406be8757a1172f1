#pragma once

#include <string>

#include "model/Box.h"

// Transmission's resume file for one torrent, as bencoded bytes (keys in ascending order), built
// from box alone. Always: "added-date", "corrupt", "destination", "done-date", "downloaded",
// "paused", "ratio-limit" (the ratio as "%.06f" text in the classic locale), "speed-limit-down",
// "speed-limit-up" ("speed-Bps" the limit in bytes/s rounded to nearest, clamped to the signed
// 32-bit range) and "uploaded" (byte counts beyond the signed 64-bit range clamped). Only when box
// has metadata (box.metainfo not empty): "dnd", "priority", "progress" ("blocks" as "all", "none"
// or a bit field of blockSize / 16384 bits per block, most significant bit first, with zero bits
// for the blocks of the payload that box.blocks does not reach; "all" only for a list that
// reaches the end of the payload with every block done, "none" for an empty one and always when
// box.completionUnknown) and "files" (one new relative path or "" per file, when some file is
// renamed); a magnet without metadata gets none of these, as Transmission writes none for it. Only
// when the source knows them: "name" (box.name, when not empty), "labels" (when there are any),
// "max-peers" (at most 65535; left out unless positive), "seeding-time-seconds",
// "downloading-time-seconds", "activity-date", "sequential_download" and "idle-limit" (the
// torrent's own idle seeding limit in whole minutes, or none at all; left out to follow the
// session's).
//
// A pure function, safe on distinct boxes from several threads. Throws Exception
// "Block size is not multiple of 16K" when a box with metadata has a blockSize that is not a
// multiple of 16384, an Exception naming the info-hash when a bit field would cover more than
// kMaxBlocks (model/Payload.h) blocks, and an Exception naming the info-hash when a renamed path
// would leave the download directory (see StaysInsideDownloadDir).
std::string BuildResumeRecord(const Box& box);
