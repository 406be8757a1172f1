#pragma once

#include <optional>
#include <string>

#include "codec/SplicedBytes.h"
#include "model/Box.h"

// The 20 bytes of infoHash, 40 hexadecimal digits of either case. Throws Exception, naming it,
// for anything else.
std::string InfoHashBytes(const std::string& infoHash);

// The ".torrent" file Transmission gets for box, in place of box.metainfo, or nothing when
// box.metainfo is written as it is:
// - with metadata and no tracker list of the source's own (box.trackers empty, or the same tiers
//   as the metainfo's "announce-list", or else its "announce"): nothing;
// - with metadata and another tracker list: the metainfo with "announce" set to the first URL and
//   "announce-list" to box.trackers, every other member (above all "info") byte for byte as the
//   source had it, the members in ascending key order;
// - a magnet without metadata (box.metainfo empty, box.magnetUri set): the dictionary that
//   Transmission 3.00 writes for one and 3.00 and 4 load, {"announce": URL} for one tracker or
//   {"announce-list": [[URL], ...]} (box.trackers' tiers) for more, and
//   "magnet-info" {"display-name": box.name (left out when empty), "info_hash": 20 bytes}.
// Empty tiers of box.trackers count as absent.
//
// A pure function, safe on distinct boxes from several threads. Throws Exception when box has
// neither metadata nor a magnet link, when a magnet's info-hash is not 40 hex digits, or when a
// metainfo whose trackers must change is not a well-formed bencoded dictionary.
//
// Given as pieces: bytes of its own, and views of box.metainfo's members (valid while box is),
// so that they are written from the source's file (store/StagedWrite.h).
std::optional<SplicedBytes> RewrittenTorrentPieces(const Box& box);
