#pragma once

#include <cstdint>
#include <string_view>

// rTorrent 0.9.8's session directory (with libtorrent 0.13.8), the facts its reader and writer
// share. Per torrent, HASH being the info-hash as 40 upper-case hexadecimal digits:
//   <HASH>.torrent                    the metainfo byte for byte, or a magnet's stand-in
//   <HASH>.torrent.rtorrent           rtorrent's own state of the torrent, a bencoded dictionary
//   <HASH>.torrent.libtorrent_resume  the library's resume data, a bencoded dictionary
// rtorrent loads only such upper-case names and ignores every other file of the directory.

constexpr std::string_view kTorrentSuffix = ".torrent";
constexpr std::string_view kStateSuffix = ".torrent.rtorrent";
constexpr std::string_view kResumeSuffix = ".torrent.libtorrent_resume";
// "host:+pid" while rtorrent runs on the session.
constexpr std::string_view kLockFile = "rtorrent.lock";
// Left in a session by every run; with the lock, what an rtorrent session without torrents holds.
constexpr std::string_view kInputHistoryFile = "rtorrent.input_history";

// "<HASH>.torrent.rtorrent". "directory": a multi-file torrent's own folder, a single file's
// parent folder. "state": 1 started, anything else stopped. "complete": 1 only when every chunk
// is there (rtorrent stops a torrent that says 1 and whose check finds chunks missing).
// "priority": d.priority, read modulo 4. "custom1": the web front end's label, percent-encoded
// UTF-8. "custom": {"addtime": decimal text}, the front end's added time.
namespace state_key {
constexpr std::string_view kDirectory = "directory";
constexpr std::string_view kState = "state";
constexpr std::string_view kComplete = "complete";
constexpr std::string_view kChunksDone = "chunks_done";
constexpr std::string_view kChunksWanted = "chunks_wanted";
constexpr std::string_view kTotalUploaded = "total_uploaded";
constexpr std::string_view kTotalDownloaded = "total_downloaded";
constexpr std::string_view kPriority = "priority";
constexpr std::string_view kCustom = "custom";
constexpr std::string_view kAddTime = "addtime";
constexpr std::string_view kCustom1 = "custom1";
constexpr std::string_view kTimestampStarted = "timestamp.started";
constexpr std::string_view kTimestampFinished = "timestamp.finished";
}  // namespace state_key

constexpr std::int64_t kStateStarted = 1;
// d.priority: 0 off (rtorrent transfers nothing for the torrent), 1 low, 2 normal, 3 high.
constexpr std::int64_t kPriorityOff = 0;
constexpr std::int64_t kPriorityNormal = 2;
constexpr std::int64_t kPriorityLevels = 4;

// "<HASH>.torrent.libtorrent_resume". "bitfield": an integer, the chunk count when every chunk
// is there and 0 when none is, or ceil(chunks / 8) bytes, one bit per chunk, most significant bit
// first; anything else makes rtorrent hash the whole torrent. "files": one dictionary per file,
// or rtorrent hashes the whole torrent. "uncertain_pieces": 4-byte big-endian indices of the
// chunks finished in the 15 minutes before the save, which rtorrent hashes again at the next
// start. "trackers": {url: {"enabled", "extra_tracker", "group"}}; an extra tracker (one the user
// added) is inserted into its group at load.
namespace resume_key {
constexpr std::string_view kBitfield = "bitfield";
constexpr std::string_view kFiles = "files";
constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kMtime = "mtime";
constexpr std::string_view kPriority = "priority";
constexpr std::string_view kUncertainPieces = "uncertain_pieces";
constexpr std::string_view kTrackers = "trackers";
constexpr std::string_view kEnabled = "enabled";
constexpr std::string_view kExtraTracker = "extra_tracker";
constexpr std::string_view kGroup = "group";
}  // namespace resume_key

// f.priority: 0 off, 1 normal, 2 high.
constexpr std::int64_t kFileOff = 0;
constexpr std::int64_t kFileNormal = 1;
constexpr std::int64_t kFileHigh = 2;

// files[].mtime is compared with the file's mtime in seconds when the torrent starts: equal (and
// the size right) and nothing of the file is hashed; different, even by a second, and its chunks
// are cleared and hashed. These markers instead mean: not created yet, create it (-1); not
// created, do not create it (-2); an old format, hash it (-3); it was being downloaded, hash the
// uncertain chunks only (-4).
constexpr std::int64_t kMtimeNotCreated = -1;
constexpr std::int64_t kMtimeDownloading = -4;

// A magnet without metadata: its "<HASH>.torrent" is {"announce", "announce-list", "info":
// {"meta_download": 1, "name": "<HASH>.meta", "pieces": the 20 bytes of the info-hash},
// "magnet-uri": the link, "rtorrent_meta_download": {"commands": [commands run on the torrent
// once its metadata arrives], "print_log": 0, "start": 1}}.
constexpr std::string_view kMetaDownloadKey = "meta_download";
constexpr std::string_view kMagnetUriKey = "magnet-uri";
constexpr std::string_view kMetaCommandsKey = "rtorrent_meta_download";
constexpr std::string_view kMetaSuffix = ".meta";
