/*
 * Reads the torrents of an rtorrent session directory as boxes. The constructor lists the hashes,
 * and each Next takes one and has ReadTorrent combine its three files: the metainfo, the state and
 * the resume data. The first two are required, while missing or undecodable resume data is read as
 * an empty value. The present pieces that rtorrent would not trust are hashed on disk before they
 * are reported. The position in the list is the state that calls of Next change, and a mutex
 * guards it.
 */
#include "rtorrent/RTorrentSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/TorrentError.h"
#include "io/IFileStreamProvider.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"
#include "libtorrent/Pieces.h"
#include "libtorrent/ResumeFormat.h"
#include "model/BoxPriority.h"
#include "model/MagnetUri.h"
#include "model/Payload.h"
#include "rtorrent/Metainfo.h"
#include "rtorrent/PieceCheck.h"
#include "rtorrent/ResumeData.h"
#include "rtorrent/SessionDir.h"
#include "rtorrent/SessionFormat.h"
#include "rtorrent/SessionState.h"
#include "store/TorrentInHand.h"

namespace fs = boost::filesystem;

namespace {

constexpr std::uint32_t kBlockUnit = 16384;

// hash must be valid hexadecimal, as the result of HexToBytes is used without a test.
std::string Lower(const std::string& hash) {
    return BytesToHex(*HexToBytes(hash));
}

// Where each file's data lies: below the torrent's folder, or the single file in its directory.
std::vector<PieceCheck::File> PayloadFiles(const Box& box, const Metainfo& metainfo) {
    std::vector<PieceCheck::File> files;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        // A path already set in the box wins over the metainfo's. Otherwise the plain name and
        // path are joined, not the preferred ones, because rtorrent's own files lie under the
        // plain names.
        const std::string& path = !box.files[i].path.empty() ? box.files[i].path
                                  : metainfo.multiFile ? metainfo.name + "/" + metainfo.paths[i]
                                                       : metainfo.paths[i];
        files.push_back({fs::path(box.savePath) / path, box.files[i].length});
    }
    return files;
}

// Whether rtorrent would trust the bitfield for a file without hashing it: its resume entry holds
// its current mtime (or says it was being downloaded, when only the uncertain pieces are hashed)
// and the file has its length.
bool Trusted(const PieceCheck::File& file, const ResumeData::File& entry) {
    // stat follows symbolic links, so a link to a regular file of the right length can pass.
    // Without a stored mtime there is nothing to compare, and the file has to be hashed.
    struct stat status;
    if (::stat(file.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file.length || !entry.mtime) {
        return false;
    }
    return *entry.mtime == kMtimeDownloading || *entry.mtime == status.st_mtime;
}

// The present pieces rtorrent would hash before trusting them, ascending.
std::vector<std::uint64_t> PiecesToCheck(const std::vector<PieceCheck::File>& files,
                                         const Metainfo& metainfo, const ResumeData& resume) {
    std::vector<std::uint64_t> check;
    // Pieces not marked present are left out here and below: hashing serves to withdraw a claim,
    // not to discover pieces.
    for (const std::uint64_t piece : resume.uncertainPieces) {
        if (resume.pieces[piece]) {
            check.push_back(piece);
        }
    }
    std::uint64_t offset = 0;
    // The offset advances in the loop header so that continue does not skip it. Empty files hold
    // no bytes to check, and would make the last byte's position below wrong.
    for (std::size_t i = 0; i < files.size(); offset += files[i].length, ++i) {
        if (files[i].length == 0 || Trusted(files[i], resume.files[i])) {
            continue;
        }
        // Takes each piece the file touches, including those shared with its neighbours. With
        // pieces of 32768 bytes, a file of 30000 bytes at offset 40000 ends at byte 69999 and
        // touches pieces 1 and 2.
        const std::uint64_t last = (offset + files[i].length - 1) / metainfo.pieceLength;
        for (std::uint64_t piece = offset / metainfo.pieceLength; piece <= last; ++piece) {
            if (resume.pieces[piece]) {
                check.push_back(piece);
            }
        }
    }
    // A piece can be listed as uncertain and again for several files; without this it would be
    // hashed more than once.
    std::sort(check.begin(), check.end());
    check.erase(std::unique(check.begin(), check.end()), check.end());
    return check;
}

void ApplyFiles(const ResumeData& resume, Box& box) {
    for (std::size_t i = 0; i < resume.files.size(); ++i) {
        Box::FileInfo& file = box.files[i];
        // A file that is off keeps the priority 0 and is told apart by doNotDownload alone. A
        // missing or negative mtime becomes 0.
        file.doNotDownload = resume.files[i].priority == kFileOff;
        file.priority = resume.files[i].priority >= kFileHigh ? ToBoxPriority(1, -1, 1) : 0;
        file.lastCheckedTime = std::max<std::int64_t>(0, resume.files[i].mtime.value_or(0));
    }
}

void ApplyPieces(const Metainfo& metainfo, ResumeData& resume, IFileStreamProvider& provider,
                 Box& box) {
    // The box counts in blocks of 16384 bytes, so a piece must be a whole number of them, and its
    // length must fit 32 bits. Otherwise, or when the resume data gives no pieces, completion is
    // left unknown rather than guessed. The return also protects the code below, which indexes
    // resume.pieces by piece number.
    if (resume.pieces.empty() || metainfo.pieceLength % kBlockUnit != 0 ||
        metainfo.pieceLength > std::numeric_limits<std::uint32_t>::max()) {
        box.completionUnknown = true;
        return;
    }
    std::vector<PieceCheck::File> files = PayloadFiles(box, metainfo);
    const std::vector<std::uint64_t> check = PiecesToCheck(files, metainfo, resume);
    if (!check.empty()) {
        // files is moved only now, after PiecesToCheck has used it. The checker views
        // metainfo.pieces, which outlives it.
        PieceCheck checker(std::move(files), metainfo.pieceLength, metainfo.pieces, provider);
        for (const std::uint64_t piece : check) {
            // Only pieces marked present are in the list, so this can clear a mark but not add
            // one.
            resume.pieces[piece] = checker.Matches(piece);
        }
    }
    std::string flags(resume.pieces.size(), '\0');
    for (std::size_t piece = 0; piece < flags.size(); ++piece) {
        flags[piece] = static_cast<char>(resume.pieces[piece] ? kPiecePresent : 0);
    }
    box.blockSize = kBlockUnit;
    // A piece of 262144 bytes, for example, is walked as 16 blocks.
    box.blocks =
        WalkBlocks(box.files, flags, static_cast<std::uint32_t>(metainfo.pieceLength / kBlockUnit),
                   kBlockUnit);
}

void ApplyMagnet(const Value& root, const Metainfo& metainfo, Box& box) {
    const Value* link = root.Find(kMagnetUriKey);
    box.magnetUri = link != nullptr && link->IsBytes() ? std::string(link->AsBytes()) : "";
    try {
        // When the link does not parse, the name stays as it was, and the link is replaced by one
        // made from the info-hash alone.
        box.name = ParseMagnetUri(box.magnetUri).name;
    } catch (const Exception&) {
        box.magnetUri = "magnet:?xt=urn:btih:" + metainfo.infoHash;
    }
}

// The document points into bytes.
Document Decoded(std::string_view bytes, const std::string& hash, std::string_view suffix) {
    try {
        return DecodeBencodeView(bytes);
    } catch (const DecodeError& error) {
        // The message starts with the file's name, since one torrent has several files that can
        // fail to decode.
        throw TorrentError(Lower(hash), "", hash + std::string(suffix) + ": " + error.what());
    }
}

}  // namespace

RTorrentSource::RTorrentSource(fs::path sessionDir, IFileStreamProvider& fileStreamProvider)
    : sessionDir(std::move(sessionDir)),
      fileStreamProvider(fileStreamProvider),
      hashes(ListSessionTorrents(this->sessionDir)) {}

bool RTorrentSource::Next(Box& box) {
    const std::string* hash = TakeHash();
    if (hash == nullptr) {
        return false;
    }
    try {
        // The file work runs outside the lock, so threads can read different torrents at once. The
        // hash is already taken, so after a failure the following call goes on with the next
        // torrent. box is assigned only on success.
        box = ReadTorrent(*hash);
    } catch (const TorrentError&) {
        throw;
    } catch (const Exception& error) {
        throw TorrentError(Lower(*hash), "", error.what());
    }
    return true;
}

std::optional<std::uint64_t> RTorrentSource::SizeHint() const {
    // Counts the whole session, including the torrents already taken.
    return hashes.size();
}

const std::string* RTorrentSource::TakeHash() {
    std::lock_guard<std::mutex> lock(mutex);
    // The pointer stays valid after the lock is released only as long as hashes is not changed
    // after construction.
    return position == hashes.size() ? nullptr : &hashes[position++];
}

Box RTorrentSource::ReadTorrent(const std::string& hash) const {
    const boost::filesystem::path file = sessionDir / (hash + std::string(kTorrentSuffix));
    HoldTorrentFileBytes(file);
    const MetainfoBytes bytes = MetainfoBytes::Read(file, fileStreamProvider);
    const Document torrent = Decoded(bytes, hash, kTorrentSuffix);
    Metainfo metainfo;
    try {
        metainfo = ReadMetainfo(torrent.Root());
    } catch (const Exception& error) {
        throw TorrentError(Lower(hash), "",
                           hash + std::string(kTorrentSuffix) + ": " + error.what());
    }
    Box box;
    box.infoHash = metainfo.infoHash;
    box.name = metainfo.name;
    if (metainfo.metaDownload) {
        ApplyMagnet(torrent.Root(), metainfo, box);
    } else {
        box.metainfo = bytes;
        box.metainfo.Release();  // hashed and parsed: a writer copies the file
        box.pieceLength = metainfo.pieceLength;
        box.files = metainfo.files;
        // Checked before the state and resume files are read, so an oversized torrent is refused
        // before its blocks are built.
        if (BlocksCovering(PayloadBytes(box.files), kBlockUnit) > kMaxBlocks) {
            throw TorrentError(
                box.infoHash, box.name,
                "more than the " + std::to_string(kMaxBlocks) + " blocks of 16 KiB supported");
        }
    }
    const fs::path stateFile = sessionDir / (hash + std::string(kStateSuffix));
    if (!IsRegularFile(stateFile)) {
        throw TorrentError(box.infoHash, box.name,
                           "no " + hash + std::string(kStateSuffix) +
                               ": rtorrent would load it stopped, away from its data");
    }
    try {
        // The bytes read are a temporary that the document points into. Both last until the end of
        // this full expression, so the call must not be split by keeping the document in a
        // variable.
        ApplyState(Decoded(ReadWholeFile(stateFile, fileStreamProvider), hash, kStateSuffix).Root(),
                   metainfo, box);
    } catch (const TorrentError&) {
        throw;
    } catch (const Exception& error) {
        throw TorrentError(box.infoHash, box.name,
                           hash + std::string(kStateSuffix) + ": " + error.what());
    }
    // ApplyState has to come before this part: ApplyPieces looks for the files below box.savePath,
    // which nothing else here sets.
    ResumeData resume = ReadResume(hash, metainfo);
    // Set for magnets too, which have no files or pieces to apply.
    box.trackers = SessionTrackers(metainfo, resume);
    if (!metainfo.metaDownload) {
        ApplyFiles(resume, box);
        ApplyPieces(metainfo, resume, fileStreamProvider, box);
    }
    return box;
}

// Missing or not bencoded: rtorrent then hashes the whole torrent.
ResumeData RTorrentSource::ReadResume(const std::string& hash, const Metainfo& metainfo) const {
    const fs::path file = sessionDir / (hash + std::string(kResumeSuffix));
    if (IsRegularFile(file)) {
        try {
            return ReadResumeData(DecodeBencode(ReadWholeFile(file, fileStreamProvider)).Root(),
                                  metainfo);
        } catch (const DecodeError&) {
        }
    }
    return ReadResumeData(Value(), metainfo);
}
