#pragma once

#include <json/value.h>

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/Box.h"
#include "store/IForwardIterator.h"
#include "transmission/TransmissionSourceEntries.h"

class IFileStreamProvider;

// Yields one Box per torrent of a Transmission 3.00 or 4.x configuration directory:
// "torrents/<hash40>.torrent" or the legacy "torrents/<name>.<hash16>.torrent" (a metainfo, or
// a 3.00 magnet's "magnet-info" dictionary), or 4.x's "torrents/<hash40>.magnet" (a magnet
// link), each with its resume file, "resume/<hash40>.resume" first and then the legacy name, as
// the daemons look for it. When both forms of a torrent exist, the hash40 one is taken, as
// Transmission takes it; a torrent found twice is yielded once.
//
// A torrent without a resume file, or whose resume file cannot be decoded (the daemons then
// use their defaults and check the data again), is yielded with completionUnknown set, running,
// in the download directory of settings.json. A resume file without a torrent file, a torrent
// file that cannot be read or decoded, a resume file that exists but cannot be read, or a torrent
// whose download directory is not known, is thrown once as TorrentError and skipped: the caller's
// Box is unchanged and the next call goes on. A torrent with an "incomplete-dir" of its own whose
// data is not in its destination yet is yielded in that folder, with completedSavePath the
// destination Transmission moves it to once complete. Torrents listed in 4.x's "queue.json" come
// first, in its order, with their queuePosition set; the others follow in file-name order. A file
// whose data lies under
// "<path>.part" gets that pathOnDisk: when only that name is on disk, or both are and the file is
// incomplete while settings.json's "rename-partial-files" is on (the default). A file that is on
// disk under neither name (not started yet) is not mapped.
//
// The directories are listed when the iterator is made; files are read through the provider,
// which must outlive the iterator. Thread-safe: Next may run on several threads at once; only
// taking the next file is serialised, reading and converting it is not. SizeHint is the number
// of entries listed; a torrent found twice, yielded once, counts twice there.
class TransmissionSource : public IForwardIterator<Box> {
public:
    // Throws Exception when torrents/ or resume/ cannot be listed, or settings.json exists but
    // is not a JSON object.
    TransmissionSource(boost::filesystem::path configDir, IFileStreamProvider& fileStreamProvider);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }
    std::optional<std::uint64_t> SizeHint() const override;

private:
    const TransmissionEntry* TakeEntry();
    bool Claim(const std::string& infoHash);
    Box ReadTorrent(const TransmissionEntry& entry) const;
    // Returns the resume file's "incomplete-dir", or "".
    std::string ReadResume(const TransmissionEntry& entry, Box& box) const;
    // Throws TorrentError(id, name, ...) when file cannot be read.
    std::string ReadPart(const boost::filesystem::path& file, const std::string& id,
                         const std::string& name) const;
    // torrents/<entry.fileName>; throws TorrentError(the entry's hash, "", ...) when it cannot be
    // read.
    MetainfoBytes ReadTorrentPart(const TransmissionEntry& entry) const;
    void UseCurrentDir(Box& box, const std::vector<std::string>& paths,
                       const std::string& incompleteDir) const;
    void MarkPartialFiles(Box& box, const std::vector<std::string>& paths) const;
    Json::Value ReadJsonFile(const boost::filesystem::path& file) const;

    boost::filesystem::path configDir;
    IFileStreamProvider& fileStreamProvider;
    std::string downloadDir;  // settings.json "download-dir", or ""
    bool renamePartialFiles = true;
    std::vector<TransmissionEntry> entries;
    std::mutex mutex;
    std::size_t position = 0;       // guarded by mutex
    std::set<std::string> yielded;  // info-hashes taken so far; guarded by mutex
};
