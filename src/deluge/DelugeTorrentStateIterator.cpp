#include "deluge/DelugeTorrentStateIterator.h"

#include "common/Exception.h"

DelugeTorrentStateIterator::DelugeTorrentStateIterator(boost::filesystem::path stateDir,
                                                       std::unique_ptr<Json::Value> fastResume,
                                                       std::unique_ptr<Json::Value> torrentState,
                                                       IFileStreamProvider& fileStreamProvider,
                                                       int pickleProtocol)
    : stateDir(std::move(stateDir)),
      fastResume(std::move(fastResume)),
      torrentState(std::move(torrentState)),
      fileStreamProvider(fileStreamProvider),
      pickleProtocol(pickleProtocol) {}

bool DelugeTorrentStateIterator::Next(Box&) { throw Exception("Not implemented"); }
