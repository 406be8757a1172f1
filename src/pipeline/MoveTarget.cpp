/*
 * Wraps another target's Write to report its result to the run; a TorrentError names the torrent
 * itself, other exceptions take the box's hash and name.
 */
#include "pipeline/MoveTarget.h"

#include "common/TorrentError.h"

void MoveTarget::Write(const Box& box, std::vector<boost::filesystem::path>& staged) {
    try {
        target.Write(box, staged);
    } catch (const TorrentError& error) {
        run.NotWritten(box, error.Id(), error.Name(), error.what());
        throw;
    } catch (const std::exception& error) {
        run.NotWritten(box, box.infoHash, box.name, error.what());
        throw;
    }
    // Outside the try, so an exception from Written is not reported as a failed write.
    run.Written(box, staged);
}
