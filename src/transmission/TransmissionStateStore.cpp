#include "transmission/TransmissionStateStore.h"

#include <boost/filesystem/operations.hpp>
#include <system_error>
#include <utility>

#include "common/Exception.h"
#include "transmission/ImportWorker.h"
#include "transmission/ThreadSafeIterator.h"

namespace {

bool IsDirectory(const boost::filesystem::path& path) {
    boost::system::error_code error;
    return boost::filesystem::is_directory(boost::filesystem::status(path, error));
}

bool IsTransmissionDir(const boost::filesystem::path& configDir) {
    return IsDirectory(configDir / "resume") && IsDirectory(configDir / "torrents");
}

void CheckConfigDir(const boost::filesystem::path& configDir) {
    if (!IsTransmissionDir(configDir)) {
        throw Exception("Bad Transmission configuration directory: \"" + configDir.string() + "\"");
    }
}

}  // namespace

TransmissionStateStore::~TransmissionStateStore() {
    if (releaser.joinable()) {
        releaser.join();
    }
}

ClientId TransmissionStateStore::GetClient() {
    return ClientId::Transmission;
}

boost::filesystem::path TransmissionStateStore::FindConfigDir() {
    throw Exception("Not implemented");
}

bool TransmissionStateStore::IsValidConfigDir(const boost::filesystem::path& configDir) {
    return IsTransmissionDir(configDir);
}

std::unique_ptr<IForwardIterator<Box>> TransmissionStateStore::ExportBoxes(
    const boost::filesystem::path& configDir, IFileStreamProvider&) {
    CheckConfigDir(configDir);
    throw Exception("Not implemented");
}

void TransmissionStateStore::ImportBoxes(const boost::filesystem::path& configDir,
                                         std::unique_ptr<IForwardIterator<Box>> boxes,
                                         IFileStreamProvider& fileStreamProvider) {
    CheckConfigDir(configDir);
    if (releaser.joinable()) {
        releaser.join();
    }
    auto sharedBoxes = std::make_unique<ThreadSafeIterator<Box>>(std::move(boxes));
    RunWorkers(WorkerCount(UsableHardwareThreads()),
               [&] { ImportWorker(configDir, *sharedBoxes, fileStreamProvider); });
    ReleaseInBackground(std::move(sharedBoxes));
}

// Without a thread to spare, the iterator is freed here, as the failed std::thread constructor
// destroys the function that owns it.
void TransmissionStateStore::ReleaseInBackground(std::unique_ptr<IForwardIterator<Box>> drained) {
    try {
        releaser = std::thread([owned = std::move(drained)]() mutable { owned.reset(); });
    } catch (const std::system_error&) {
    }
}
