#pragma once

#include <boost/filesystem/path.hpp>

#include "io/IFileStreamProvider.h"
#include "model/Box.h"
#include "store/IForwardIterator.h"
#include "store/ParallelImport.h"
#include "support/TestReport.h"
#include "transmission/TransmissionTarget.h"

// One worker writing boxes into a Transmission target of its own on configDir, which it finishes
// after the last box, reporting on standard output.
inline void TransmissionWorker(const boost::filesystem::path& configDir,
                               IForwardIterator<Box>& boxes, IFileStreamProvider& provider) {
    TransmissionTarget target(configDir, provider);
    DrainBoxes(boxes, target, provider, TestReport());
    target.Finish();
}
