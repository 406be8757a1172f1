#pragma once

#include <json/value.h>

#include <boost/filesystem/path.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "model/Box.h"
#include "store/IForwardIterator.h"

class IFileStreamProvider;

// Walks the "torrents" list of a decoded "torrents.state" tree and turns each entry, with its
// fast-resume entry and its "<id>.torrent" file (read through the provider), into a Box. Owns
// both trees and only reads them; the provider must outlive it. A torrent that cannot be read is
// thrown once (Exception for what this class checks, the provider's, codec's or JSON library's
// exception otherwise) and skipped: the caller's Box is unchanged and the next call yields the
// torrent after it. A torrent without fast-resume data, or whose data has no "pieces", is
// yielded with completionUnknown set and no blocks. Thread-safe: Next may run on several threads
// at once; only taking the next entry is serialised, reading and converting it is not.
class DelugeTorrentStateIterator : public IForwardIterator<Box> {
public:
    // pickleProtocol is the protocol "torrents.state" was written with: 0 or 1 for Deluge 1.x,
    // 2 and above for Deluge 2.x, which uses another file-priority scale. Throws Exception when
    // fastResume is neither null nor a dictionary, or the "torrents" of torrentState is neither
    // absent nor a list.
    DelugeTorrentStateIterator(boost::filesystem::path stateDir,
                               std::unique_ptr<Json::Value> fastResume,
                               std::unique_ptr<Json::Value> torrentState,
                               IFileStreamProvider& fileStreamProvider, int pickleProtocol = 0);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }

private:
    // The next entry, or null at the end.
    const Json::Value* TakeEntry();
    Box ReadTorrent(const Json::Value& entry) const;
    Json::Value ReadResume(const std::string& id) const;
    std::string ReadMetainfoFile(const std::string& id) const;
    Json::Value DecodeMetainfo(const std::string& metainfo, const std::string& id) const;

    boost::filesystem::path stateDir;
    std::unique_ptr<Json::Value> fastResume;
    std::unique_ptr<Json::Value> torrentState;
    IFileStreamProvider& fileStreamProvider;
    int pickleProtocol;
    std::mutex positionMutex;
    Json::Value::const_iterator position;  // guarded by positionMutex
    Json::Value::const_iterator end;
};
