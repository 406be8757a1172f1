#include "transmission/TransmissionStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <utility>

#include "common/Exception.h"
#include "transmission/ImportWorker.h"
#include "transmission/TransmissionConfigDir.h"
#include "transmission/TransmissionSource.h"

namespace {

void CheckConfigDir(const boost::filesystem::path& configDir) {
    if (!HasStateDirectories(configDir)) {
        throw Exception("Bad Transmission configuration directory: \"" + configDir.string() + "\"");
    }
}

}  // namespace

ClientId TransmissionStateStore::GetClient() {
    return ClientId::Transmission;
}

boost::filesystem::path TransmissionStateStore::FindConfigDir() {
    return FindTransmissionConfigDir();
}

bool TransmissionStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return HoldsTransmissionState(configDir);
}

std::unique_ptr<IForwardIterator<Box>> TransmissionStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider) {
    CheckConfigDir(configDir);
    return std::make_unique<TransmissionSource>(configDir, fileStreamProvider);
}

void TransmissionStateStore::ImportBoxes(const boost::filesystem::path& configDir,
                                         std::unique_ptr<IForwardIterator<Box>> boxes,
                                         IFileStreamProvider& fileStreamProvider,
                                         ImportReport& report) {
    PrepareTransmissionDir(configDir, fileStreamProvider);
    LegacyFiles legacy = LegacyFiles::Scan(configDir);
    import.Run(std::move(boxes), fileStreamProvider, report,
               [&](const Box& box, std::vector<boost::filesystem::path>& staged) {
                   WriteTransmissionTorrent(configDir, box, fileStreamProvider, legacy, staged);
});
}
