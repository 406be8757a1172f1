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

// A target that writes "<dir>/<name>.a" and "<dir>/<name>.b" per torrent and records what it was
// given. A torrent whose name is in failAfterFirst throws, as TorrentError when torrentErrors,
// once its first file is staged; Finish records how many Writes had returned by then.
class RecordingTarget : public ITorrentTarget {
public:
    RecordingTarget(IFileStreamProvider& provider, std::set<std::string> failAfterFirst = {},
                    bool torrentErrors = false)
        : provider(provider),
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
        ++written;
    }

    void Finish() override {
        ++finishes;
        writtenAtFinish = written;
    }

    std::atomic<int> written{0};
    int finishes = 0;
    int writtenAtFinish = -1;

private:
    IFileStreamProvider& provider;
    const std::set<std::string> failAfterFirst;
    const bool torrentErrors;
};
