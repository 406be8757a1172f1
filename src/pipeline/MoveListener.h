#pragma once

#include <optional>
#include <string>

#include "model/Box.h"
#include "pipeline/DataCheck.h"

// What MoveStage tells of the torrents it takes from the source: one call for each. A torrent
// comes with its paths as mapped and the save path the source had. Called from several workers at
// once, each torrent once; the calls must not throw but std::bad_alloc.
class MoveListener {
public:
    virtual ~MoveListener() = default;

    // Not selected: the torrent stays in the source alone and is not written.
    virtual void Left(const Box& box, const std::string& sourceSavePath) = 0;

    // The torrent's data is not where its save path says, and the run skips such torrents: it is
    // not written.
    virtual void NoData(const Box& box, const std::string& sourceSavePath,
                        const MissingData& missing) = 0;

    // The torrent goes on to the target; missing says what of its data was not found, if any
    // was looked for and not found.
    virtual void Passed(const Box& box, const std::string& sourceSavePath,
                        const std::optional<MissingData>& missing) = 0;

    // The source failed to yield a torrent: id and name as far as known (see TorrentError), and
    // why. The failure then passes on to the caller of MoveStage::Next.
    virtual void Failed(const std::string& id, const std::string& name,
                        const std::string& reason) = 0;
};
