#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Value.h"
#include "model/Box.h"

// Reads a decoded Transmission 3.00 or 4.x resume file into a Box, key by key as the daemons read
// them: a value of the wrong type or a list of the wrong length is ignored and the daemon's
// default taken, as Transmission does. Pure functions; nothing is thrown but TorrentError and
// allocation failures.

// Fills box from resume. box must hold the metainfo's facts already (infoHash, name, files with
// their lengths and paths in metainfo order); downloadDir is the daemon's "download-dir", the
// destination of a resume without one. Sets blocks from "progress" (see ReadProgress). Throws
// TorrentError when a renamed file leaves the download directory, a date is out of range (see
// model/TimeRange.h), or the torrent has more blocks than a target can hold.
void ApplyResume(const Value& resume, const std::string& downloadDir, Box& box);

// The blocks of a payload of blockCount blocks that "progress" marks present: "blocks" as a bit
// field (most significant bit first, one bit per block), "all" or "none"; without "blocks", a
// "have" of "all"; without both, the older "bitfield". A bit field longer than needed is cut;
// a shorter one loses its last byte, as Transmission 3.00 reads it. progress may be null.
Box::BlockList ReadProgress(const Value* progress, std::uint64_t blockCount);

// For each file of box, whether Transmission has every block of it (a file of length 0 always):
// only a complete file has its own name on disk while "rename-partial-files" is on. One pass
// over files and block runs together.
std::vector<bool> CompleteFiles(const Box& box);
