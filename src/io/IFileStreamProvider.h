#pragma once

#include <boost/filesystem/path.hpp>
#include <istream>
#include <memory>
#include <ostream>

// Opens every file the stores read or write. Streams are binary, raise exceptions on failbit and
// badbit, and belong to the caller: destroying one closes its file. All operations may be called
// from several threads at once.
class IFileStreamProvider {
  public:
    virtual ~IFileStreamProvider() = default;

    // Throws Exception "Unable to open for reading: <path>" when the file cannot be opened.
    virtual std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) = 0;

    // A stream that writes what will become path. Throws Exception
    // "Unable to open for writing: <path>" when it cannot be opened.
    virtual std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) = 0;

    // Withdraws what OpenWrite wrote for path: a staged write never reaches path, a write made in
    // place is removed. The stream opened for it must have been destroyed. Never throws.
    virtual void Discard(const boost::filesystem::path& path) = 0;
};
