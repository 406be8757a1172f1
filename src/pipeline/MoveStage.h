#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/Box.h"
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
// throws passes unchanged. options and listener must outlive the stage.
class MoveStage : public IForwardIterator<Box> {
public:
    // A folder as the source had it, what the target gets, and how many torrents passed on with
    // it as their save path or move-on-completion path.
    struct FolderMapping {
        std::string from;
        std::string to;
        std::uint64_t torrents = 0;
    };

    MoveStage(std::unique_ptr<IForwardIterator<Box>> source, MoveOptions& options,
              MoveListener& listener);

    bool Next(Box& box) override;
    bool IsThreadSafe() const override { return true; }

    // The folders that the mapping changed, for the torrents passed on so far, by folder.
    std::vector<FolderMapping> Mappings() const;

private:
    bool NextOfSource(Box& box);
    void MapPaths(Box& box) const;
    void Count(const std::string& sourceSavePath, const std::string& sourceCompletedPath,
               const Box& box);

    std::unique_ptr<IForwardIterator<Box>> source;
    MoveOptions& options;
    MoveListener& listener;
    mutable std::mutex mutex;  // guards mappings
    std::map<std::pair<std::string, std::string>, std::uint64_t> mappings;
};
