#pragma once

#include "codec/Value.h"
#include "model/Box.h"
#include "rtorrent/Metainfo.h"

// Reads a decoded "<HASH>.torrent.rtorrent" (see SessionFormat.h) into box, which must hold the
// metainfo's facts already (files with their lengths, for a torrent with metadata). Sets
// savePath from "directory": for a multi-file torrent its parent, for a single file (and a
// magnet) the directory itself; and each file's path, where rtorrent's differs from the one the
// other clients take (a folder of another name, or a "name.utf-8" or "path.utf-8" in the
// metainfo, which rtorrent ignores). Sets isPaused ("state" other than 1, or
// "priority" off: rtorrent transfers nothing for such a torrent), bandwidthPriority, the label
// (the percent-decoded "custom1"), addedTime ("custom" "addtime", else "timestamp.started"),
// completedTime, uploadedBytes and downloadedBytes. A value of the wrong type counts as missing,
// as rtorrent then takes its default. Throws Exception when there is no "directory". Pure.
void ApplyState(const Value& state, const Metainfo& metainfo, Box& box);
