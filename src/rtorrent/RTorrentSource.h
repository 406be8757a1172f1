#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/Box.h"
#include "rtorrent/Metainfo.h"
#include "rtorrent/ResumeData.h"
#include "store/IForwardIterator.h"

class IFileStreamProvider;

// Yields one Box per torrent of an rTorrent 0.9.8 session directory: every "<HASH>.torrent"
// (upper-case, the names rtorrent loads) with its ".torrent.rtorrent" and
// ".torrent.libtorrent_resume" (see SessionFormat.h), in ascending hash order. The metainfo is
// yielded byte for byte; a magnet's stand-in becomes its magnet link, with savePath the torrent's
// directory and no metadata.
//
// The pieces present are those of "bitfield", in blocks of 16 KiB (see WalkBlocks); each file's
// lastCheckedTime, and each piece's, is the (earliest) mtime its resume entry records. A piece that
// rtorrent itself would hash again before trusting it counts as present only when it is on disk as
// the metainfo has it: such pieces are hashed here, through the provider, and only those: the
// uncertain pieces (finished in the 15 minutes before rtorrent's last save), and the pieces of
// every file whose resume entry has no mtime, a marker other than "downloading", or an mtime or
// size other than the file's on disk. A torrent without valid resume data (rtorrent would hash it
// whole), or whose piece length is not a multiple of 16 KiB, is yielded with completionUnknown set.
// Trackers: see SessionTrackers; file priorities: off is doNotDownload, high +20 on the Box scale.
//
// A "<HASH>.torrent" that cannot be read or decoded, or without its ".torrent.rtorrent" or a
// "directory" in it, is thrown once as TorrentError and skipped: the caller's Box is unchanged
// and the next call goes on. The directory is listed when the iterator is made; files are read
// through the provider, which must outlive the iterator. Thread-safe: Next may run on several
// threads at once; only taking the next name is serialised. SizeHint is the number of names
// listed.
class RTorrentSource : public IForwardIterator<Box> {
public:
    // Throws Exception "Unable to list directory: ..." when sessionDir cannot be listed.
    RTorrentSource(boost::filesystem::path sessionDir, IFileStreamProvider& fileStreamProvider);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }
    std::optional<std::uint64_t> SizeHint() const override;

private:
    const std::string* TakeHash();
    Box ReadTorrent(const std::string& hash) const;
    ResumeData ReadResume(const std::string& hash, const Metainfo& metainfo) const;

    boost::filesystem::path sessionDir;
    IFileStreamProvider& fileStreamProvider;
    std::vector<std::string> hashes;
    std::mutex mutex;
    std::size_t position = 0;  // guarded by mutex
};
