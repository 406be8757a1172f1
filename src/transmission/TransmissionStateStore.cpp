#include "transmission/TransmissionStateStore.h"

#include "common/Exception.h"
#include "transmission/TransmissionConfigDir.h"
#include "transmission/TransmissionTarget.h"
#include "transmission/TransmissionTorrentIterator.h"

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
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    CheckConfigDir(configDir);
    return std::make_unique<TransmissionTorrentIterator>(configDir, fileStreamProvider);
}

std::unique_ptr<ITorrentTarget> TransmissionStateStore::OpenTarget(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    PrepareTransmissionDir(configDir, fileStreamProvider);
    return std::make_unique<TransmissionTarget>(configDir, fileStreamProvider);
}
