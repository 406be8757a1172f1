#pragma once

#include <memory>
#include <string>

#include "model/Box.h"
#include "pipeline/FolderMappings.h"
#include "pipeline/MoveListener.h"
#include "pipeline/PathMap.h"
#include "pipeline/Selection.h"
#include "store/IForwardIterator.h"

// What a move to another machine asks of the torrents between the source and the target.
struct MoveOptions {
    PathMap paths;                 // --map-path
    Selection selection;           // --only, --exclude
    bool checkData = true;         // look for each torrent's data (FindMissingData)
    bool skipMissingData = false;  // --skip-missing-data
};

// The stage between the source and the target: each torrent the source yields gets its save
// path and its move-on-completion path mapped by options.paths (a torrent from a Windows folder
// also gets '/' for '\' in its files' new paths and places on disk), is left out when
// options.selection does not select it, and has its data looked for; a torrent whose data is not
// found is passed on, or left out with skipMissingData. The listener hears of each, and of each
// failure of the source.
//
// Thread-safe: Next runs on every worker at once, the source's Next one at a time (the stage
// wraps it in a ThreadSafeIterator) and the rest of the work beside the others. What the source
// throws passes unchanged. options, listener and mappings must outlive the stage, which counts in
// mappings each folder it mapped for a torrent passed on (a save path and a move-on-completion
// path that are one folder count once).
class MoveStage : public IForwardIterator<Box> {
public:
    MoveStage(std::unique_ptr<IForwardIterator<Box>> source, MoveOptions& options,
              MoveListener& listener, FolderMappings& mappings);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }

private:
    bool NextOfSource(Box& box);
    void MapPaths(Box& box) const;
    void Count(const std::string& sourceSavePath, const std::string& sourceCompletedPath,
               const Box& box) const;

    std::unique_ptr<IForwardIterator<Box>> source;
    MoveOptions& options;
    MoveListener& listener;
    FolderMappings& mappings;
};
