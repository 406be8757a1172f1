#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/Value.h"
#include "rtorrent/Metainfo.h"

// What a decoded "<HASH>.torrent.libtorrent_resume" (see SessionFormat.h) says of a torrent with
// metadata, read as libtorrent 0.13.8 reads it.
struct ResumeData {
    // One flag per chunk from "bitfield"; empty when rtorrent would hash the whole torrent: no
    // valid "bitfield", or no "files" with one entry per file.
    std::vector<bool> pieces;
    struct File {
        std::int64_t priority = 1;          // f.priority: 0 off, 1 normal, 2 high
        std::optional<std::int64_t> mtime;  // seconds, or a marker (SessionFormat.h)
    };
    std::vector<File> files;  // one per file of the metainfo, or none
    // "uncertain_pieces" within the payload, ascending, each once.
    std::vector<std::uint64_t> uncertainPieces;
    struct Tracker {
        bool enabled = true;
        bool extra = false;  // added by the user, inserted into group at load
        std::int64_t group = 0;
    };
    std::vector<std::pair<std::string, Tracker>> trackers;  // by URL, ascending
};

// Reads resume (any value: what is not a dictionary holds nothing) for metainfo. Pure; never
// throws but std::bad_alloc.
ResumeData ReadResumeData(const Value& resume, const Metainfo& metainfo);

// The announce URLs by tier that rtorrent uses: the metainfo's tiers without the trackers the
// resume data disables, then every extra tracker in its group (a tier of that index, or a new
// last one). Pure.
std::vector<std::vector<std::string>> SessionTrackers(const Metainfo& metainfo,
                                                      const ResumeData& resume);
