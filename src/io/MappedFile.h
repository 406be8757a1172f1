#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/DocumentBytes.h"
#include "io/FileRange.h"
#include "io/IFileStreamProvider.h"

// The whole content of a file, opened through the provider and mapped read-only into memory
// rather than copied onto the heap: its pages are the page cache's, read in as they are first
// touched, and can be handed back (Release) once nothing needs them. A stream the provider opens
// on anything but a regular file's descriptor (an in-memory file of a test, a pipe), and a file
// that cannot be mapped, is read whole instead (ReadWholeFile). Throws what ReadWholeFile throws.
// The bytes stay valid, unchanged, until the object is destroyed; a file changed by someone else
// meanwhile changes them (Deluge must not run during a migration). The file stays open as long,
// so that writers can copy ranges of it in the kernel (Range). Release is safe from several
// threads at once; nothing else changes the object after it is made.
class MappedFile : public DocumentBytes {
public:
    MappedFile(const boost::filesystem::path& file, IFileStreamProvider& provider);
    // The same for file already opened as stream (at its start), which it keeps.
    MappedFile(const boost::filesystem::path& file, std::unique_ptr<std::istream> stream);
    ~MappedFile() override;

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const override { return bytes; }

    // Tells the system that part (a view into Bytes()) will not be read again soon: the pages
    // it touches leave this process's memory. Reading them again later, here or on another
    // thread, is still correct: they are mapped again from the page cache. Does nothing for a
    // file that was read whole.
    void Release(std::string_view part) const override;

    // part as a range of the open file, or nothing for a file read whole or a part that is not a
    // view into Bytes().
    std::optional<FileRange> Range(std::string_view part) const;

    // The size of the regular file that stream reads through a descriptor (a stream of
    // IFileStreamProvider::OpenRead on a file), or nothing for any other stream.
    static std::optional<std::size_t> RegularFileSize(std::istream& stream);

private:
    std::unique_ptr<std::istream> stream;  // the open file, while mapped
    int descriptor = -1;                   // stream's
    std::string copy;                      // the content, when it could not be mapped
    void* mapping = nullptr;
    std::size_t mappedSize = 0;
    std::string_view bytes;
};
