#pragma once

#include <boost/filesystem/path.hpp>
#include <mutex>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "store/ITorrentTarget.h"
#include "transmission/TransmissionTargetLegacyFiles.h"
#include "transmission/TransmissionTargetQueue.h"

// A Transmission configuration directory written torrent by torrent: "torrents/<hash40>.torrent"
// (see RewrittenTorrentPieces) and "resume/<hash40>.resume" (see BuildResumeRecord) per torrent,
// hash40 being the info-hash in lower case. Both files are made in memory before any file is
// opened, and the torrent becomes final only after its resume file
// (IFileStreamProvider::CommitAfter): Transmission ignores a resume file without its torrent, but
// adds a torrent without its resume file as new. A Write whose info-hash is not 40 hexadecimal
// digits throws Exception. A directory whose settings.json a Transmission older than 4 wrote
// (see WrittenBeforeTransmission4) takes no v1+v2 hybrid torrent (box.infoHashV2 set): such a
// Write throws TorrentError, since Transmission 3.00 cannot read the metainfo and would drop the
// torrent. Finish stages the removal of the files Transmission keeps of the written torrents
// under other names (see LegacyFiles), so that it finds one copy of each, and when a written
// torrent has a queue position, "queue.json" merged with the one there (TransmissionTargetQueue).
class TransmissionTarget : public ITorrentTarget {
public:
    // configDir must hold "torrents" and "resume" (see PrepareTransmissionDir), or a Write fails
    // to open its files. Lists the legacy files of both and reads settings.json through the
    // provider; throws Exception "Unable to read directory: <dir>: <reason>" when one cannot be
    // listed, or the provider's failure to read settings.json.
    TransmissionTarget(const boost::filesystem::path& configDir,
                       IFileStreamProvider& fileStreamProvider);

    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    void Finish() override;

private:
    const boost::filesystem::path queueFile;
    const boost::filesystem::path torrentsDir;
    const boost::filesystem::path resumeDir;
    IFileStreamProvider& fileStreamProvider;
    LegacyFiles legacy;
    const bool takesHybrids;
    TransmissionTargetQueue queue;
    std::mutex mutex;
    std::vector<boost::filesystem::path> replaced;  // legacy files of written torrents; by mutex
};

// Whether settings (the text of a settings.json) was written by a Transmission daemon older than
// 4.0: it has "prefetch-enabled", which 4.0 dropped, and not "announce-ip", which 4.0 added. An
// empty or unreadable text is not. Pure function.
bool WrittenBeforeTransmission4(const std::string& settings);
