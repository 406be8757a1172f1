#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"

// How TransmissionStateStore writes one torrent, apart so that it can be tested alone.

// "<name>.<first 16 characters of infoHash>". Throws Exception, naming the stem, when it is not
// a single file name (empty name, ".", "..", a "/" or NUL byte) or when "<stem>.torrent" is
// longer than 255 bytes.
std::string TorrentFileStem(const std::string& name, const std::string& infoHash);

// Writes box as "torrents/<stem>.torrent" (written and closed first) and "resume/<stem>.resume"
// under configDir through the provider, each path going into staged once opened (see BoxWriter
// in store/ParallelImport.h), and has the torrent become final only after the resume file
// (IFileStreamProvider::CommitAfter). The whole resume record and the stem are made before any file
// is opened. Thread-safe on distinct boxes.
void WriteTransmissionTorrent(const boost::filesystem::path& configDir, const Box& box,
                              IFileStreamProvider& fileStreamProvider,
                              std::vector<boost::filesystem::path>& staged);
