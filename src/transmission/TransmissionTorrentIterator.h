#pragma once

#include <json/value.h>

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/Box.h"
#include "store/IForwardIterator.h"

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
// file that cannot be read or decoded, or a torrent whose download directory is not known, is
// thrown once as TorrentError and skipped: the caller's Box is unchanged and the next call goes
// on. A torrent with an "incomplete-dir" of its own whose data is not in its destination yet is
// yielded in that folder, with completedSavePath the destination Transmission moves it to once
// complete. Torrents listed in 4.x's "queue.json" come first, in its order, with their
// queuePosition set; the others follow in file-name order. Incomplete files get pathOnDisk
// "<path>.part" while settings.json's "rename-partial-files" is on (the default), unless the disk
// shows the data under the other name.
//
// The directories are listed when the iterator is made; files are read through the provider,
// which must outlive the iterator. Thread-safe: Next may run on several threads at once; only
// taking the next file is serialised, reading and converting it is not.
class TransmissionTorrentIterator : public IForwardIterator<Box> {
public:
    // Throws Exception when torrents/ or resume/ cannot be listed, or settings.json exists but
    // is not a JSON object.
    TransmissionTorrentIterator(boost::filesystem::path configDir,
                                IFileStreamProvider& fileStreamProvider);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }

    struct Entry {
        enum class Kind { Metainfo, Magnet, OrphanResume };
        Kind kind = Kind::Metainfo;
        std::string fileName;  // in torrents/, or in resume/ for an orphan
        std::string hash;      // the info-hash (40) or its start (16) the file name gives, or ""
        std::optional<std::int64_t> queuePosition;  // the file's place in 4.x's queue.json
    };

private:
    const Entry* TakeEntry();
    bool Claim(const std::string& infoHash);
    Box ReadTorrent(const Entry& entry) const;
    // Returns the resume file's "incomplete-dir", or "".
    std::string ReadResume(const Entry& entry, Box& box) const;
    void UseCurrentDir(Box& box, const std::vector<std::string>& paths,
                       const std::string& incompleteDir) const;
    void MarkPartialFiles(Box& box, const std::vector<std::string>& paths) const;
    Json::Value ReadJsonFile(const boost::filesystem::path& file) const;
    void ApplyQueue();

    boost::filesystem::path configDir;
    IFileStreamProvider& fileStreamProvider;
    std::string downloadDir;  // settings.json "download-dir", or ""
    bool renamePartialFiles = true;
    std::vector<Entry> entries;
    std::mutex mutex;
    std::size_t position = 0;       // guarded by mutex
    std::set<std::string> yielded;  // info-hashes taken so far; guarded by mutex
};
