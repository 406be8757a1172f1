#include "qbittorrent/TorrentFiles.h"

#include <boost/filesystem/operations.hpp>
#include <sstream>
#include <string>

#include "codec/BencodeCodec.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "qbittorrent/FastResume.h"
#include "store/StagedWrite.h"

namespace {

std::string Encoded(const Json::Value& value) {
    std::ostringstream out(std::ios::binary);
    BencodeCodec().Encode(out, value);
    return out.str();
}

}  // namespace

std::string QBittorrentMetainfo(const Box& box) {
    std::istringstream in(box.metainfo, std::ios::binary);
    Json::Value metainfo;
    BencodeCodec().Decode(in, metainfo);
    if (!metainfo.isObject() || !metainfo["info"].isObject()) {
        return box.metainfo;
    }
    const std::string canonicalInfo = Encoded(metainfo["info"]);
    const bool isCanonical = box.metainfo.find("4:info" + canonicalInfo) != std::string::npos;
    if (isCanonical || Sha1(canonicalInfo) != HexToBytes(box.infoHash)) {
        return box.metainfo;
    }
    return Encoded(metainfo);
}

bool WriteQBittorrentTorrent(const boost::filesystem::path& backupDir, const Box& box,
                             IFileStreamProvider& fileStreamProvider,
                             std::vector<boost::filesystem::path>& staged) {
    const FastResumeFile resume = BuildFastResume(box);  // checks the info-hash first
    const std::string metainfo = box.metainfo.empty() ? std::string() : QBittorrentMetainfo(box);
    const std::string id = BytesToHex(*HexToBytes(box.infoHash));
    const boost::filesystem::path metainfoFile = backupDir / (id + ".torrent");
    if (!box.metainfo.empty()) {
        WriteStagedFile(metainfoFile, metainfo, fileStreamProvider, staged);
    }
    WriteStagedFile(backupDir / (id + ".fastresume"), resume.bytes, fileStreamProvider, staged);
    boost::system::error_code error;
    if (box.metainfo.empty() &&
        boost::filesystem::exists(boost::filesystem::symlink_status(metainfoFile, error))) {
        fileStreamProvider.StageRemoval(metainfoFile);
    }
    return resume.finished;
}
