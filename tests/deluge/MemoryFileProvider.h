#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "io/IFileStreamProvider.h"
#include "io/OpenError.h"

// In-memory files for tests: OpenRead serves the bytes stored under a path, with the exception
// mask of the real provider, and remembers every path asked for; it may be called from several
// threads at once, as the store reads its state files at once. Writing is not offered.
class MemoryFileProvider : public IFileStreamProvider {
public:
    std::map<boost::filesystem::path, std::string> files;
    std::vector<boost::filesystem::path> opened;

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(path);
        const auto found = files.find(path);
        if (found == files.end()) {
            throw OpenError(path.string(), "Unable to open for reading: " + path.string(), ENOENT);
        }
        auto stream = std::make_unique<std::istringstream>(found->second, std::ios_base::binary);
        stream->exceptions(std::ios_base::failbit | std::ios_base::badbit);
        return stream;
    }

    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override {
        throw Exception("Unable to open for writing: " + path.string());
    }

    void Discard(const boost::filesystem::path&) override {}
    void StageRemoval(const boost::filesystem::path& path) override {
        throw Exception("Unable to remove: " + path.string());
    }
    void CreateDirectories(const boost::filesystem::path& dir) override {
        throw Exception("Unable to create directory: " + dir.string());
    }

private:
    std::mutex mutex;
};
