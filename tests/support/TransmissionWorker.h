#pragma once

#include <boost/filesystem/path.hpp>
#include <iostream>
#include <optional>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"
#include "store/ParallelImport.h"
#include "store/Reporter.h"
#include "transmission/ImportWorker.h"

// One worker of the Transmission store on its own, reporting on standard output, with the
// legacy files of configDir scanned anew when none are given.
inline void TransmissionWorker(const boost::filesystem::path& configDir,
                               IForwardIterator<Box>& boxes, IFileStreamProvider& provider,
                               LegacyFiles* legacy = nullptr) {
    Reporter report(std::cout, std::cerr, false);
    std::optional<LegacyFiles> scanned;
    if (legacy == nullptr) {
        scanned.emplace(LegacyFiles::Scan(configDir));
        legacy = &*scanned;
    }
    DrainBoxes(boxes, provider, report,
               [&](const Box& box, std::vector<boost::filesystem::path>& staged) {
                   WriteTransmissionTorrent(configDir, box, provider, *legacy, staged);
               });
}
