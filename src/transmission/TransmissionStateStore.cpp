#include "transmission/TransmissionStateStore.h"

#include "common/Exception.h"

ClientId TransmissionStateStore::GetClient() { return ClientId::Transmission; }
boost::filesystem::path TransmissionStateStore::FindConfigDir() { return {}; }
bool TransmissionStateStore::IsValidConfigDir(const boost::filesystem::path&) { return false; }
std::unique_ptr<IForwardIterator<Box>> TransmissionStateStore::ExportBoxes(
    const boost::filesystem::path&, IFileStreamProvider&) {
    throw Exception("Not implemented");
}
void TransmissionStateStore::ImportBoxes(const boost::filesystem::path&,
                                   std::unique_ptr<IForwardIterator<Box>>, IFileStreamProvider&) {
    throw Exception("Not implemented");
}
