#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "codec/Value.h"
#include "io/FileRange.h"
#include "io/IFileStreamProvider.h"
#include "io/MappedFile.h"

// The bytes of a ".torrent" file. Either owns them (a small file read whole, a magnet's fetched
// metadata, a database's blob) or shares a read-only mapping of the source's file (a large one,
// see Read), whose ranges a writer can copy in the kernel (Range) rather than through memory.
// A plain value: copies copy owned bytes and share a mapping, which nobody changes, so that
// copies may be read on several threads at once; assigning or clearing one is not synchronised.
// Read access is View(); the few string-like members (empty, size, clear, ==, <<) stand in for
// the std::string it replaces.
class MetainfoBytes {
public:
    MetainfoBytes() = default;
    explicit MetainfoBytes(std::string bytes) : owned(std::move(bytes)) {}
    explicit MetainfoBytes(std::shared_ptr<const MappedFile> file) : mapped(std::move(file)) {}
    MetainfoBytes& operator=(std::string bytes);

    // Files from this size on are mapped, smaller ones read whole: a mapping costs its page
    // faults and its release on every CPU of the process (TLB shootdowns). Read, hashed and
    // written by 4 threads at once, CPU time per file: 1 MiB 0.36 ms read(2) and write(2), 0.54
    // ms mapped and copy_file_range(2); 4 MiB 1.5-1.8 ms both; 16 MiB 7-8 ms both; 64 MiB 67-98
    // ms against 29 ms (the heap's new pages cost more than the mapping's).
    static constexpr std::size_t kMappedFrom = 4 * 1024 * 1024;

    // The content of file, opened through the provider: mapped from kMappedFrom bytes on (and
    // when the provider gives a regular file's descriptor), else read whole. Throws what
    // ReadWholeFile throws ("Unable to open for reading: ..." or "Unable to read: ...").
    static MetainfoBytes Read(const boost::filesystem::path& file, IFileStreamProvider& provider);

    std::string_view View() const { return mapped ? mapped->Bytes() : std::string_view(owned); }
    operator std::string_view() const { return View(); }
    bool empty() const { return View().empty(); }
    std::size_t size() const { return View().size(); }
    void clear();

    // part as a range of the mapped file, or nothing for owned bytes or a part that is not a
    // view into View().
    std::optional<FileRange> Range(std::string_view part) const;

    // The bytes decoded as bencoding into a document that needs nothing of this value: from a
    // copy of owned bytes, or sharing the mapping (DecodeBencodeFile). Throws DecodeError.
    Document Decoded() const;

    // Hands the mapping's pages back to the system (MappedFile::Release) once read, e.g. after
    // hashing: reading again maps them again. Nothing for owned bytes. Thread-safe.
    void Release() const;

    friend bool operator==(const MetainfoBytes& a, const MetainfoBytes& b) {
        return a.View() == b.View();
    }
    friend bool operator==(const MetainfoBytes& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(std::string_view a, const MetainfoBytes& b) { return a == b.View(); }
    friend bool operator!=(const MetainfoBytes& a, std::string_view b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const MetainfoBytes& bytes) {
        return out << bytes.View();
    }

private:
    std::string owned;
    std::shared_ptr<const MappedFile> mapped;
};
