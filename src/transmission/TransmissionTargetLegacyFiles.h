#pragma once

#include <boost/filesystem/path.hpp>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The files of a Transmission directory that hold a torrent under another name than the
// "<hash40>.torrent" / "<hash40>.resume" the store writes: "<anything>.<hash16>.torrent" in
// "torrents" and "<anything>.<hash16>.resume" in "resume" (the names that Transmission 2 and
// earlier versions of this program wrote, and that Transmission still reads; hash16 of either
// case), and "<hash40>.magnet" in "torrents"
// (Transmission 4 writes one for a magnet). Transmission would load such a file beside the new
// ones, as a duplicate or in place of them.
//
// Scan reads both directories once; Take then hands out each torrent's files once. Take may be
// called from several threads at once.
class LegacyFiles {
public:
    // Throws Exception "Unable to read directory: <dir>: <reason>" when a directory cannot be
    // listed.
    static LegacyFiles Scan(const boost::filesystem::path& configDir);

    LegacyFiles(LegacyFiles&& other) noexcept : files(std::move(other.files)) {}

    // The files that belong to the torrent of infoHash (40 lower-case hex digits), in no
    // particular order; empty when there are none or they were taken before.
    std::vector<boost::filesystem::path> Take(const std::string& infoHash);

private:
    struct File {
        boost::filesystem::path path;
        std::string infoHash;  // the whole hash a "<hash40>.magnet" names, else empty
    };

    LegacyFiles() = default;
    // The legacy files of dir with that extension, and its ".magnet" files when withMagnets.
    void AddFrom(const boost::filesystem::path& dir, const std::string& extension,
                 bool withMagnets);

    std::unordered_map<std::string, std::vector<File>> files;  // by lower-case hash16
    std::mutex mutex;                                          // guards files in Take
};
