#pragma once

#include <cstdint>

// Facts of libtorrent's resume data (a bencoded dictionary per torrent, the body of Deluge's
// "torrents.fastresume" entries and of qBittorrent's "<id>.fastresume"), shared by its reader
// and its writer. Measured on libtorrent 0.16 (Deluge 1.3), 2.0.8 and 2.0.11.

// "file-format" and "file-version": the tag and version libtorrent 2.0 refuses resume data
// without.
constexpr char kResumeFileFormat[] = "libtorrent resume file";
constexpr std::int64_t kResumeFileVersion = 1;

// libtorrent's unit of download inside a piece: "unfinished" has a bit per block.
constexpr std::uint32_t kLibtorrentBlockSize = 16384;

// Most pieces the writer puts into "pieces". libtorrent loads no torrent of more than 2^21
// pieces by default; a few bytes of metainfo can claim any number, and this bounds the bytes
// written.
constexpr std::uint64_t kMaxPieces = std::uint64_t{1} << 24;

// "max_connections" of a torrent without a peer limit of its own.
constexpr std::int64_t kUnlimitedConnections = (std::int64_t{1} << 24) - 1;

// "download_rate_limit" and "upload_rate_limit" of a torrent without a limit of its own (0 means
// the same).
constexpr std::int64_t kUnlimitedRate = -1;

// "pieces" holds a flag byte per piece; libtorrent reads only this bit: the piece is present.
constexpr unsigned char kPiecePresent = 1;
