#pragma once

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/Value.h"
#include "deluge/DelugeLabels.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"

class IFileStreamProvider;

// Walks the "torrents" list of a decoded "torrents.state" and turns each entry, with its
// fast-resume entry, its "<id>.torrent" file (read through the provider) and its label, into a
// Box. A magnet whose metadata never arrived (a "magnet" link and no ".torrent") becomes a Box
// without metainfo. Owns both documents and only reads them; the provider must outlive it.
//
// A torrent that cannot be read is thrown once as TorrentError (its id and name when known, the
// reason naming the file, the key path and the value) and skipped: the caller's Box is unchanged
// and the next call yields the torrent after it. So is a ".torrent" whose info dictionary does
// not hash to the torrent's id. Without fast-resume data (no file, or no entry for the torrent),
// or without "pieces" in it, a torrent is yielded with completionUnknown set and no blocks.
// Thread-safe: Next may run on several threads at once; only taking the next entry is
// serialised, reading and converting it is not. SizeHint is the length of the torrents list.
class DelugeTorrentStateIterator : public IForwardIterator<Box> {
public:
    // fastResume is empty when Deluge wrote no "torrents.fastresume". pickleProtocol is the
    // protocol "torrents.state" was written with: 0 or 1 for Deluge 1.x, 2 and above for Deluge
    // 2.x, which uses another file-priority scale. Throws Exception "<file>: <reason>" when
    // fastResume is not a dictionary or torrentState has no list of torrents.
    DelugeTorrentStateIterator(boost::filesystem::path stateDir, Document torrentState,
                               std::optional<Document> fastResume, DelugeLabels labels,
                               IFileStreamProvider& fileStreamProvider, int pickleProtocol = 0);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }
    std::optional<std::uint64_t> SizeHint() const override;

private:
    // The next entry, or null at the end.
    const Value* TakeEntry();
    Box ReadTorrent(const Value& entry) const;
    std::optional<Document> ReadResume(const std::string& id, const std::string& name) const;
    // Hands the pages of a fast-resume entry that has been read back to the system.
    void ReleaseResume(std::string_view entry) const;
    // The bytes of "<id>.torrent"; nothing when it cannot be opened and the torrent is a magnet.
    std::optional<MetainfoBytes> ReadMetainfoFile(const std::string& id, bool isMagnet) const;

    boost::filesystem::path stateDir;
    Document torrentState;
    std::optional<Document> fastResume;
    DelugeLabels labels;
    IFileStreamProvider& fileStreamProvider;
    int pickleProtocol;
    const Value* torrents = nullptr;  // the list in torrentState
    std::mutex positionMutex;
    std::size_t position = 0;  // guarded by positionMutex
    mutable std::atomic<std::size_t> entriesRead{0};
};
