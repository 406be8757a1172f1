#pragma once

#include <string>
#include <vector>

// What the command line asks of a move to another machine; all empty or off: nothing is mapped,
// every torrent is taken and its data is looked for.
struct MoveSettings {
    std::vector<std::string> mapPaths;  // --map-path FROM=TO, in the order given
    std::vector<std::string> only;      // --only PATTERN
    std::vector<std::string> exclude;   // --exclude PATTERN
    bool skipMissingData = false;       // --skip-missing-data
    bool noDataCheck = false;           // --no-data-check
    std::string reportFile;             // --report FILE, empty for none
};
