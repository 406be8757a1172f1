#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/TorrentError.h"
#include "io/IFileStreamProvider.h"
#include "store/ITorrentTarget.h"
#include "store/StagedWrite.h"

// What a RecordingTarget saw, kept by the test beyond the target's life.
struct TargetLog {
    std::atomic<int> written{0};
    int finishes = 0;
    int writtenAtFinish = -1;  // how many Writes had returned when Finish last ran
};

// A target that writes "/t/<name>.a" and "/t/<name>.b" per torrent and logs what it was given. A
// torrent whose name is in failAfterFirst throws, as TorrentError when torrentErrors, once its
// first file is staged.
class RecordingTarget : public ITorrentTarget {
public:
    RecordingTarget(IFileStreamProvider& provider, TargetLog& log,
                    std::set<std::string> failAfterFirst = {}, bool torrentErrors = false)
        : provider(provider),
          log(log),
          failAfterFirst(std::move(failAfterFirst)),
          torrentErrors(torrentErrors) {}

    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override {
        WriteStagedFile("/t/" + box.name + ".a", box.name, provider, staged);
        if (failAfterFirst.count(box.name) != 0) {
            if (torrentErrors) {
                throw TorrentError("id of " + box.name, "name of " + box.name, "refused");
            }
            throw Exception("refused");
        }
        WriteStagedFile("/t/" + box.name + ".b", box.name, provider, staged);
        ++log.written;
    }

    void Finish() override {
        ++log.finishes;
        log.writtenAtFinish = log.written;
    }

private:
    IFileStreamProvider& provider;
    TargetLog& log;
    const std::set<std::string> failAfterFirst;
    const bool torrentErrors;
};
