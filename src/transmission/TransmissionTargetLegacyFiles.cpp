/*
 * Lists the two directories once and files each legacy name in a map under the first 16 digits of
 * its info-hash, the part that both kinds of name can supply. Take looks up that prefix, removes
 * the matching entries and returns their paths, so a file is handed out once. The map is filled
 * before the object reaches any other thread, which is why Take locks and AddFrom does not.
 */
#include "transmission/TransmissionTargetLegacyFiles.h"

#include <boost/filesystem/operations.hpp>
#include <optional>
#include <utility>

#include "common/Exception.h"
#include "common/Hex.h"

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kHash16 = 16;
constexpr std::size_t kHash40 = 40;

// text in lower case when it is hexadecimal digits only.
std::optional<std::string> LowerHex(const std::string& text) {
    // The round trip through bytes both checks the digits and folds their case.
    const std::optional<std::string> bytes = HexToBytes(text);
    if (!bytes || text.empty()) {
        return std::nullopt;
    }
    return BytesToHex(*bytes);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lower-case hash16 of "<anything>.<hash16><extension>".
std::optional<std::string> LegacyHash16(const std::string& name, const std::string& extension) {
    // The 1 is for the dot before the hash; the length test also keeps hashStart - 1 from wrapping
    // below zero. "a.0123456789abcdef.torrent" has 26 characters, so hashStart is 26 - 8 - 16 = 2
    // and name[1] is the dot.
    if (!EndsWith(name, extension) || name.size() < extension.size() + kHash16 + 1) {
        return std::nullopt;
    }
    const std::size_t hashStart = name.size() - extension.size() - kHash16;
    // This keeps the store's own "<hash40>.torrent" out of the map: there hashStart is 48 - 8 - 16
    // = 24, and name[23] is a hex digit.
    if (name[hashStart - 1] != '.') {
        return std::nullopt;
    }
    return LowerHex(name.substr(hashStart, kHash16));
}

// The lower-case hash40 of "<hash40>.magnet".
std::optional<std::string> MagnetHash40(const std::string& name) {
    const std::string extension = ".magnet";
    if (name.size() != kHash40 + extension.size() || !EndsWith(name, extension)) {
        return std::nullopt;
    }
    return LowerHex(name.substr(0, kHash40));
}

// Links are not followed, so a link to a directory counts as a file. An entry whose status cannot
// be read is not a directory either, and stays listed.
bool IsDirectory(const fs::path& path) {
    boost::system::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

[[noreturn]] void ThrowUnreadable(const fs::path& dir, const boost::system::error_code& error) {
    throw Exception("Unable to read directory: " + dir.string() + ": " + error.message());
}

}  // namespace

LegacyFiles LegacyFiles::Scan(const fs::path& configDir) {
    LegacyFiles found;
    found.AddFrom(configDir / "torrents", ".torrent", true);
    found.AddFrom(configDir / "resume", ".resume", false);
    return found;
}

// Only the names that match are looked at further, so that a large directory costs one listing.
void LegacyFiles::AddFrom(const fs::path& dir, const std::string& extension, bool withMagnets) {
    boost::system::error_code error;
    fs::directory_iterator entry(dir, error);
    // A failed increment sets error and ends the loop, so a listing that breaks off halfway is
    // reported below and not taken for a complete one.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::optional<std::string> hash16 = LegacyHash16(name, extension);
        std::string infoHash;
        if (!hash16 && withMagnets) {
            if (std::optional<std::string> hash40 = MagnetHash40(name)) {
                infoHash = *hash40;
                // Filing a magnet by prefix lets one lookup find both kinds; the whole hash is
                // kept to tell apart torrents that share the prefix.
                hash16 = infoHash.substr(0, kHash16);
            }
        }
        if (hash16 && !IsDirectory(entry->path())) {
            files[*hash16].push_back(File{entry->path(), std::move(infoHash)});
        }
    }
    // A directory that a dry run would have created holds nothing yet.
    if (error && error != boost::system::errc::no_such_file_or_directory) {
        ThrowUnreadable(dir, error);
    }
}

std::vector<fs::path> LegacyFiles::Take(const std::string& infoHash) {
    std::vector<fs::path> taken;
    const std::string hash16 = infoHash.substr(0, kHash16);
    std::lock_guard<std::mutex> lock(mutex);
    const auto bucket = files.find(hash16);
    if (bucket == files.end()) {
        return taken;
    }
    std::vector<File>& candidates = bucket->second;
    for (auto file = candidates.begin(); file != candidates.end();) {
        // An empty infoHash means that the name gave only 16 digits, so the first torrent with
        // that prefix takes the file. A magnet goes only to its exact hash.
        if (file->infoHash.empty() || file->infoHash == infoHash) {
            taken.push_back(std::move(file->path));
            file = candidates.erase(file);
        } else {
            ++file;
        }
    }
    if (candidates.empty()) {
        files.erase(bucket);
    }
    return taken;
}
