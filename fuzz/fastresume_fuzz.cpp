// Fuzzes libtorrent's resume data through the qBittorrent writer. The input holds two parts
// separated by kSeparator: a resume dictionary (bencoded) and a metainfo file (bencoded; anything
// without an "info" dictionary stands for a magnet without metadata). The resume data is read
// into a Box by the libtorrent reader, as a source does, and written by BuildFastResume. What it
// writes must be bencoding in key order (BencodeWriter throws std::logic_error otherwise, which
// is not caught here), and the reader must read back from it every field the two carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "codec/BencodeDecoder.h"
#include "codec/Field.h"
#include "common/Exception.h"
#include "common/Sha1.h"
#include "libtorrent/FilePriority.h"
#include "libtorrent/ResumeReader.h"
#include "libtorrent/TorrentInfo.h"
#include "qbittorrent/FastResume.h"

namespace {

const std::string kSeparator = "#SPLIT#";
const Value kNoMembers = Value::Dict(nullptr, 0);

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

Box ReadBox(const Value& resume, const std::string& metainfo, const Document& torrent) {
    Box box;
    box.infoHash = std::string(40, '0');
    const Value* info = torrent.Root().IsDict() ? torrent.Root().Find("info") : nullptr;
    std::optional<TorrentInfo> facts;
    if (info != nullptr) {
        facts = ReadTorrentInfo(Field(*info, "x.torrent"));
        box.infoHash = Sha1Hex(info->Raw());
        box.metainfo = metainfo;
    }
    ReadLibtorrentResume(Field(resume, "x.fastresume"), facts ? &*facts : nullptr,
                         ApplyLibtorrentFilePriority, box);
    return box;
}

// The fields that go through BuildFastResume into libtorrent's keys and come back as they were.
void CheckReadBack(const Box& box, const std::string& written) {
    const Document document = DecodeBencodeView(written);
    Check(document.Root().IsDict());
    Box read;
    ReadLibtorrentResume(Field(document.Root(), "written"), nullptr, nullptr, read);
    Check(read.savePath == box.savePath);
    Check(read.infoHashV2 == box.infoHashV2);
    Check(read.addedTime == box.addedTime && read.completedTime == box.completedTime);
    Check(read.downloadedBytes == box.downloadedBytes && read.uploadedBytes == box.uploadedBytes);
    Check(read.isPaused == box.isPaused && read.isForced == box.isForced);
    Check(read.downloadSpeedLimit.mode == box.downloadSpeedLimit.mode &&
          read.downloadSpeedLimit.value == box.downloadSpeedLimit.value);
    Check(read.uploadSpeedLimit.mode == box.uploadSpeedLimit.mode &&
          read.uploadSpeedLimit.value == box.uploadSpeedLimit.value);
    Check(read.maxConnections == box.maxConnections);
    Check(read.sequentialDownload == box.sequentialDownload);
    Check(read.activeSeconds == box.activeSeconds && read.seedingSeconds == box.seedingSeconds);
    // Without a time finished of its own, the seeding time stands for it.
    std::optional<std::int64_t> downloading = box.downloadingSeconds;
    if (!downloading && box.activeSeconds && box.seedingSeconds) {
        downloading = std::max<std::int64_t>(0, *box.activeSeconds - *box.seedingSeconds);
    }
    Check(read.downloadingSeconds == downloading);
    Check(read.trackers == box.trackers);
}

void Run(const std::string& input) {
    const std::size_t split = input.find(kSeparator);
    const std::string resumeBytes = input.substr(0, split);
    const std::string metainfo =
        split == std::string::npos ? std::string() : input.substr(split + kSeparator.size());
    Document resume;
    Document torrent;
    try {
        resume = DecodeBencodeView(resumeBytes);
    } catch (const Exception&) {
    }
    try {
        torrent = DecodeBencodeView(metainfo);
    } catch (const Exception&) {
    }
    const Value& root = resume.Root().IsDict() ? resume.Root() : kNoMembers;
    Box box;
    std::string written;
    try {
        box = ReadBox(root, metainfo, torrent);
        written = BuildFastResume(box).bytes;
    } catch (const Exception&) {
        return;  // damage the reader or the writer refused, as a run skips such a torrent
    }
    CheckReadBack(box, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
