#pragma once

#include <boost/filesystem/path.hpp>
#include <mutex>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "store/ITorrentTarget.h"
#include "transmission/TransmissionTargetLegacyFiles.h"

// A Transmission configuration directory written torrent by torrent: "torrents/<hash40>.torrent"
// (see RewrittenTorrentFile) and "resume/<hash40>.resume" (see BuildResumeRecord) per torrent,
// hash40 being the info-hash in lower case. Both files are made in memory before any file is
// opened, and the torrent becomes final only after its resume file
// (IFileStreamProvider::CommitAfter): Transmission ignores a resume file without its torrent, but
// adds a torrent without its resume file as new. A Write whose info-hash is not 40 hexadecimal
// digits throws Exception. Finish stages the removal of the files Transmission keeps of the
// written torrents under other names (see LegacyFiles), so that it finds one copy of each.
class TransmissionTarget : public ITorrentTarget {
public:
    // configDir must hold "torrents" and "resume" (see PrepareTransmissionDir), or a Write fails
    // to open its files. Lists the legacy files of both; throws Exception "Unable to read
    // directory: <dir>: <reason>" when one cannot be listed.
    TransmissionTarget(const boost::filesystem::path& configDir,
                       IFileStreamProvider& fileStreamProvider);

    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    void Finish() override;

private:
    const boost::filesystem::path torrentsDir;
    const boost::filesystem::path resumeDir;
    IFileStreamProvider& fileStreamProvider;
    LegacyFiles legacy;
    std::mutex mutex;
    std::vector<boost::filesystem::path> replaced;  // legacy files of written torrents; by mutex
};
