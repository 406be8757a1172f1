#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "transmission/TransmissionTargetLegacyFiles.h"

// How TransmissionStateStore writes one torrent, apart so that it can be tested alone.

// The name, without extension, of a torrent's files: its info-hash in lower case. Throws
// Exception when infoHash is not 40 hexadecimal digits.
std::string TorrentFileStem(const std::string& infoHash);

// Writes box as "torrents/<hash40>.torrent" (written and closed first, see RewrittenTorrentFile)
// and "resume/<hash40>.resume" (see BuildResumeRecord) under configDir through the provider, each
// path going into staged once opened (see BoxWriter in store/ParallelImport.h). Both files are
// made in memory before any file is opened, and the torrent becomes final only after the resume
// file (IFileStreamProvider::CommitAfter). Once both are written, the torrent's files that
// legacy holds under other names are staged for removal. Thread-safe on distinct boxes.
void WriteTransmissionTorrent(const boost::filesystem::path& configDir, const Box& box,
                              IFileStreamProvider& fileStreamProvider, LegacyFiles& legacy,
                              std::vector<boost::filesystem::path>& staged);
