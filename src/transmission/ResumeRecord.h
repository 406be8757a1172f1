#pragma once

#include <json/value.h>

#include "model/Box.h"

// Transmission's resume dictionary for one torrent, built from box alone: "added-date",
// "corrupt", "destination", "dnd", "done-date", "downloaded", "name" (box.name), "paused",
// "priority", "progress" ("blocks" as "all", "none" or a bit field of blockSize / 16384 bits per
// block, most significant bit first; always "none" when box.completionUnknown), "ratio-limit"
// (the ratio as "%.06f" text in the classic locale), "speed-limit-down", "speed-limit-up"
// ("speed-Bps" clamped to the signed 32-bit range) and "uploaded"; plus "files", one new relative
// path or "" per file, only when some file is renamed. A pure function, safe on distinct boxes
// from several threads. Throws Exception "Block size is not multiple of 16K" when box.blockSize
// is not a multiple of 16384 (checked first), and an Exception naming the info-hash when a
// renamed path would leave the download directory (see StaysInsideDownloadDir).
Json::Value BuildResumeRecord(const Box& box);
