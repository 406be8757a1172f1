// Fuzzes the Transmission source's reading of one torrent: the input is a resume file and a file
// of torrents/ separated by kSeparator (a metainfo or a 3.00 "magnet-info" dictionary, or a 4.x
// magnet link when it starts with "magnet:"). Whatever reads into a Box must hold what the Box
// promises (a block list that covers the payload exactly, within kMaxBlocks), and a torrent with
// metadata must read back the same blocks, flags and directory from the resume file the
// Transmission target writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/TorrentError.h"
#include "model/Payload.h"
#include "transmission/ResumeFormat.h"
#include "transmission/TransmissionSourceMetainfo.h"
#include "transmission/TransmissionSourceResume.h"
#include "transmission/TransmissionTargetResume.h"

namespace {

const std::string kSeparator = "#SPLIT#";

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Each file at its metainfo path, as the source hands a Box to ApplyResume.
Box Unrenamed(const TransmissionTorrentFile& torrent) {
    Box box = torrent.box;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        box.files[i].path = torrent.paths[i];
    }
    return box;
}

// Reads the torrent file and the resume file into torrent (box as ApplyResume leaves it); false
// when the reader refuses them.
bool Read(const std::string& torrentFile, const std::string& resumeFile,
          TransmissionTorrentFile& torrent) {
    TransmissionEntry entry;
    entry.kind = torrentFile.compare(0, 7, "magnet:") == 0 ? TransmissionEntry::Kind::Magnet
                                                           : TransmissionEntry::Kind::Metainfo;
    entry.fileName = "fuzz.torrent";
    try {
        torrent = ReadTorrentFile(MetainfoBytes(torrentFile), entry);
        const Document resume = DecodeBencode(resumeFile);
        if (!resume.Root().IsDict()) {
            return false;
        }
        torrent.box = Unrenamed(torrent);
        ApplyResume(resume.Root(), "/downloads", torrent.box);
        return true;
    } catch (const TorrentError&) {
        return false;
    } catch (const DecodeError&) {
        return false;
    }
}

void CheckBlocks(const Box& box) {
    Check(box.blockSize == transmission::kBlockSize);
    const std::uint64_t blocks = BlocksCovering(PayloadBytes(box.files), box.blockSize);
    Check(blocks <= kMaxBlocks);
    Check(box.blocks.size() == blocks);
    Check(CompleteFiles(box).size() == box.files.size());
}

// What the target writes for the torrent, read again: the same blocks, file flags, names and
// directory.
void CheckRoundTrip(const TransmissionTorrentFile& torrent) {
    const Box& box = torrent.box;
    std::string written;
    try {
        written = BuildResumeRecord(box);
    } catch (const Exception&) {
        return;  // a renamed path the target refuses
    }
    Box again = Unrenamed(torrent);
    const Document resume = DecodeBencode(written);
    ApplyResume(resume.Root(), "/elsewhere", again);
    Check(again.blocks == box.blocks);
    Check(again.savePath == box.savePath);
    Check(again.isPaused == box.isPaused);
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        Check(again.files[i].doNotDownload == box.files[i].doNotDownload);
        Check(again.files[i].priority == box.files[i].priority);
        Check(again.files[i].path == box.files[i].path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find(kSeparator);
    const std::string resume = input.substr(0, split);
    const std::string torrent =
        split == std::string::npos ? std::string() : input.substr(split + kSeparator.size());
    TransmissionTorrentFile read;
    if (!Read(torrent, resume, read)) {
        return 0;
    }
    CheckBlocks(read.box);
    if (!read.box.metainfo.empty()) {
        CheckRoundTrip(read);
    }
    return 0;
}
