#pragma once

#include <cstdint>

#include "codec/Field.h"
#include "libtorrent/TorrentInfo.h"
#include "model/Box.h"

// Reads libtorrent's resume data (a decoded resume dictionary: Deluge's "torrents.fastresume"
// entries, qBittorrent's "<id>.fastresume") into a Box. The client's own keys beside it
// (qBittorrent's "qBt-*") and its own files (Deluge's "torrents.state") are its own to read;
// where they hold a datum too, the client sets it after this reader.

// How the client's "file_priority" values become Box priorities: ApplyLibtorrentFilePriority for
// libtorrent's own numbers, or the client's reading of them (qBittorrent ranks 1 normal).
using FilePriorityReader = void (*)(std::int32_t value, Box::FileInfo& file);

// Fills box from resume, leaving alone what the resume data does not hold: infoHash, metainfo,
// magnetUri, labels, ratioLimit, completedSavePath, queuePosition, firstLastPiecesFirst and
// corruptedBytes. info is the torrent's metainfo (its files as many as the client has; see
// TorrentInfo.h), or null for a magnet without metadata: then no files and no blocks are read.
//   name: info's name, or when that is empty, "name" (a magnet's display name);
//   infoHashV2: "info-hash2" in hex, unless it is absent or 32 zero bytes (a v1 torrent);
//   savePath: "save_path", when there is one;
//   isPaused: "paused" 1 and "auto_managed" 0; isForced: both 0 (absent, they are 0 and 1: a
//     torrent running in the client's queue);
//   download/uploadSpeedLimit: "download_rate_limit"/"upload_rate_limit" in bytes per second,
//     Enabled above 0, else no limit of the torrent's own; maxConnections: "max_connections"
//     from 1 below kUnlimitedConnections; sequentialDownload: "sequential_download";
//   addedTime, completedTime, lastActivityTime (the later of "last_download" and "last_upload",
//     when one is above 0): times in the range of model/TimeRange.h;
//   downloadedBytes, uploadedBytes: "total_downloaded", "total_uploaded"; activeSeconds,
//     seedingSeconds: "active_time", "seeding_time"; downloadingSeconds: active less
//     "finished_time", at least 0, when both are there;
//   trackers: "trackers", a list of tiers of URLs, empty tiers left out;
//   files: info's lengths, the priorities of "file_priority" through priorities (none read when
//     priorities is null: the client keeps them elsewhere; a file it does not list keeps its
//     Box's default, normal), new paths of "mapped_files" (a path that differs from the
//     metainfo's), and sizeOnDisk and lastCheckedTime of libtorrent 0.16's "file sizes";
//   pieceLength: info's; blockSize: kLibtorrentBlockSize; blocks: "pieces" (see WalkBlocks),
//     blocks per piece as "blocks per piece" records it or as the piece length gives it when a
//     whole number of blocks (else no blocks), and the done blocks of "unfinished";
//   completionUnknown: no "pieces", or pieces that describe no block of a payload with bytes.
// Throws FieldError naming the key path and the value for a value of the wrong kind or out of
// range, or more than kMaxBlocks (model/Payload.h) blocks; box is then partly filled.
void ReadLibtorrentResume(const Field& resume, const TorrentInfo* info,
                          FilePriorityReader priorities, Box& box);
