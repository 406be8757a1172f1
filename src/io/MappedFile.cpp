#include "io/MappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "io/FileBuffer.h"
#include "io/ReadFile.h"

namespace {

// A fault on a file mapping maps the cached pages around it too, 64 KiB by default (Linux's
// fault_around_bytes): a release covers such a window whole, or the neighbours it mapped stay.
// 100,000 torrents' fast-resume entries: 227 MiB of the file stayed resident with page-sized
// releases, a few MiB with these.
constexpr std::uintptr_t kFaultAround = 64 * 1024;

// The regular file's descriptor under stream, or -1.
int RegularFileDescriptor(std::istream& stream, std::size_t& size) {
    const auto* buffer = dynamic_cast<const FileBuffer*>(stream.rdbuf());
    struct stat status;
    if (buffer == nullptr || fstat(buffer->Descriptor(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return -1;
    }
    size = static_cast<std::size_t>(status.st_size);
    return buffer->Descriptor();
}

}  // namespace

MappedFile::MappedFile(const boost::filesystem::path& file, IFileStreamProvider& provider)
    : MappedFile(file, provider.OpenRead(file)) {}

MappedFile::MappedFile(const boost::filesystem::path& file, std::unique_ptr<std::istream> opened) {
    std::size_t size = 0;
    const int fd = RegularFileDescriptor(*opened, size);
    if (fd >= 0 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            stream = std::move(opened);
            descriptor = fd;
            mapping = mapped;
            mappedSize = size;
            bytes = std::string_view(static_cast<const char*>(mapped), size);
            return;
        }
    }
    copy = ReadWholeFile(file, *opened);
    bytes = copy;
}

MappedFile::~MappedFile() {
    if (mapping != nullptr) {
        munmap(mapping, mappedSize);
    }
}

std::optional<std::size_t> MappedFile::RegularFileSize(std::istream& stream) {
    std::size_t size = 0;
    if (RegularFileDescriptor(stream, size) < 0) {
        return std::nullopt;
    }
    return size;
}

std::optional<FileRange> MappedFile::Range(std::string_view part) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    if (mapping == nullptr || at < begin || at + part.size() > begin + bytes.size()) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::uint64_t>(at - begin);
    return FileRange{descriptor, offset, part};
}

void MappedFile::Release(std::string_view part) const {
    if (mapping == nullptr || part.empty()) {
        return;
    }
    // Widened to whole windows, but never beyond the mapping: the pages around it are others'.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t end = start + (mappedSize + page - 1) / page * page;
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    const std::uintptr_t window = std::max(kFaultAround, page);
    const std::uintptr_t first = std::max(start, begin / window * window);
    const std::uintptr_t last = std::min(end, (begin + part.size() + window - 1) / window * window);
    if (first < last) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}
