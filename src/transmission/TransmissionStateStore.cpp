/*
 * Implements the store interface by delegation, keeping no state of its own: the
 * configuration-directory helpers find and judge directories, a source reads the torrents and a
 * target writes them. Both ways of opening a directory first check or prepare it, and build the
 * source or target only when that step has not thrown.
 */
#include "transmission/TransmissionStateStore.h"

#include "common/Exception.h"
#include "transmission/TransmissionConfigDir.h"
#include "transmission/TransmissionSource.h"
#include "transmission/TransmissionTarget.h"

namespace {

void CheckConfigDir(const boost::filesystem::path& configDir) {
    if (!HasStateDirectories(configDir)) {
        throw Exception("Bad Transmission configuration directory: \"" + configDir.string() + "\"");
    }
}

}  // namespace

std::string TransmissionStateStore::Name() {
    return "Transmission";
}

std::string TransmissionStateStore::ConfigDirNeeds() {
    return "torrents/ and resume/";
}

std::vector<boost::filesystem::path> TransmissionStateStore::DefaultDirs(
    const ClientEnvironment& environment) {
    return TransmissionDefaultDirs(environment);
}

bool TransmissionStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return HoldsTransmissionState(configDir);
}

std::unique_ptr<IForwardIterator<Box>> TransmissionStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    // Checked here so that a bad directory fails at this call, not when the caller asks the
    // iterator for its first box.
    CheckConfigDir(configDir);
    return std::make_unique<TransmissionSource>(configDir, fileStreamProvider);
}

std::unique_ptr<ITorrentTarget> TransmissionStateStore::OpenTarget(
    const boost::filesystem::path& configDir, IFileStreamProvider& fileStreamProvider, Reporter&) {
    // Has to precede the target, whose constructor already lists both directories and whose writes
    // open files in them.
    PrepareTransmissionDir(configDir, fileStreamProvider);
    return std::make_unique<TransmissionTarget>(configDir, fileStreamProvider);
}
