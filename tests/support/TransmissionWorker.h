#pragma once

#include <boost/filesystem/path.hpp>
#include <iostream>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"
#include "store/ImportReport.h"
#include "store/ParallelImport.h"
#include "transmission/ImportWorker.h"

// One worker of the Transmission store on its own, reporting on standard output.
inline void TransmissionWorker(const boost::filesystem::path& configDir,
                               IForwardIterator<Box>& boxes, IFileStreamProvider& provider) {
    ImportReport report(std::cout, false);
    DrainBoxes(boxes, provider, report,
               [&](const Box& box, std::vector<boost::filesystem::path>& staged) {
                   WriteTransmissionTorrent(configDir, box, provider, staged);
               });
}
