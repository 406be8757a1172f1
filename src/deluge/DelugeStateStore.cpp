#include "deluge/DelugeStateStore.h"

#include "common/Exception.h"

ClientId DelugeStateStore::GetClient() { return ClientId::Deluge; }
boost::filesystem::path DelugeStateStore::FindConfigDir() { return {}; }
bool DelugeStateStore::IsValidConfigDir(const boost::filesystem::path&) { return false; }
std::unique_ptr<IForwardIterator<Box>> DelugeStateStore::ExportBoxes(
    const boost::filesystem::path&, IFileStreamProvider&) {
    throw Exception("Not implemented");
}
void DelugeStateStore::ImportBoxes(const boost::filesystem::path&,
                                   std::unique_ptr<IForwardIterator<Box>>, IFileStreamProvider&) {
    throw Exception("Not implemented");
}
