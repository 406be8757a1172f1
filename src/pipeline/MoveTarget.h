#pragma once

#include "pipeline/MoveRun.h"
#include "store/ITorrentTarget.h"

// A target that writes through another and tells the run of each torrent it wrote, with the
// files it staged, or failed to write, with the reason; the failure passes on unchanged. As
// thread-safe as the target it wraps; target and run must outlive it.
class MoveTarget : public ITorrentTarget {
public:
    MoveTarget(ITorrentTarget& target, MoveRun& run) : target(target), run(run) {}

    void Write(const Box& box, std::vector<boost::filesystem::path>& staged) override;
    void Finish() override { target.Finish(); }

private:
    ITorrentTarget& target;
    MoveRun& run;
};
