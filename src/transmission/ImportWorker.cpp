#include "transmission/ImportWorker.h"

#include <functional>
#include <memory>
#include <vector>

#include "codec/BencodeCodec.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "transmission/ResumeRecord.h"

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kInfoHashPrefix = 16;

// Opens path, records it as staged, writes it and flushes, so that a failed write
// (a full disk) is thrown here, as Exception "Unable to write: <path>", rather than lost when
// the stream is closed.
void WriteFile(const boost::filesystem::path& path,
               const std::function<void(std::ostream&)>& writeContent,
               IFileStreamProvider& fileStreamProvider,
               std::vector<boost::filesystem::path>& staged) {
    std::unique_ptr<std::ostream> stream = fileStreamProvider.OpenWrite(path);
    staged.push_back(path);
    try {
        writeContent(*stream);
        stream->flush();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to write: " + path.string());
    }
}

}  // namespace

std::string TorrentFileStem(const std::string& name, const std::string& infoHash) {
    const std::string stem = name + "." + infoHash.substr(0, kInfoHashPrefix);
    if (name.empty() || stem == ".." ||
        stem.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        throw Exception("Torrent name is not a single file name: \"" + Printable(stem) + "\"");
    }
    if (stem.size() + std::string(".torrent").size() > kMaxFileNameBytes) {
        throw Exception("Torrent file name is longer than 255 bytes: \"" + Printable(stem) + "\"");
    }
    return stem;
}

void WriteTransmissionTorrent(const boost::filesystem::path& configDir, const Box& box,
                              IFileStreamProvider& fileStreamProvider,
                              std::vector<boost::filesystem::path>& staged) {
    const Json::Value record = BuildResumeRecord(box);
    const std::string stem = TorrentFileStem(box.name, box.infoHash);
    const boost::filesystem::path torrent = configDir / "torrents" / (stem + ".torrent");
    const boost::filesystem::path resume = configDir / "resume" / (stem + ".resume");
    WriteFile(
        torrent, [&](std::ostream& out) { out.write(box.metainfo.data(), box.metainfo.size()); },
        fileStreamProvider, staged);
    WriteFile(
        resume, [&](std::ostream& out) { BencodeCodec().Encode(out, record); }, fileStreamProvider,
        staged);
    // Transmission ignores a resume file without its torrent, but adds a torrent without its
    // resume file as new: the torrent must not become final first.
    fileStreamProvider.CommitAfter(torrent, resume);
}
