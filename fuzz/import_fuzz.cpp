// Fuzzes the import of torrents from a Deluge state into Transmission's two files per torrent.
// The input holds three parts separated by kSeparator:
//   1. a fast-resume entry (bencoded), given to every torrent;
//   2. a metainfo file (bencoded), served as every "<id>.torrent";
//   3. the torrent state: a pickle, or JSON text when it starts with "{". A tree with a
//      "torrents" member is the whole "torrents.state"; any other tree is one torrent-state entry.
// Missing parts are empty. A "torrent_id" of 40 bytes is replaced by the info-hash of the
// metainfo, so that the torrents get past the info-hash check. The state is pickled again and
// the torrents go through DelugeTorrentStateIterator and TransmissionTarget, which builds each
// resume record and bencodes both files into memory.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/CodecTestSupport.h"
#include "codec/PickleDecoder.h"
#include "common/Sha1.h"
#include "deluge/DelugeTestSupport.h"
#include "deluge/DelugeTorrentStateIterator.h"
#include "deluge/MemoryFileProvider.h"
#include "store/ParallelImport.h"
#include "store/Reporter.h"
#include "support/FakeFileStreamProvider.h"
#include "transmission/TransmissionTarget.h"

namespace {

const std::string kSeparator = "#SPLIT#";
const std::string kIdKey = "torrent_id";
const boost::filesystem::path kStateDir = "/deluge/state";

// Reads from the in-memory files, writes into memory.
class FuzzFileProvider : public MemoryFileProvider {
public:
    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override {
        return written.OpenWrite(path);
    }
    void Discard(const boost::filesystem::path& path) override { written.Discard(path); }
    void StageRemoval(const boost::filesystem::path& path) override { written.StageRemoval(path); }
    void CreateDirectories(const boost::filesystem::path& dir) override {
        written.CreateDirectories(dir);
    }

private:
    FakeFileStreamProvider written;
};

std::vector<std::string> SplitParts(const std::string& input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 2) {
        const std::size_t found = input.find(kSeparator, start);
        if (found == std::string::npos) {
            break;
        }
        parts.push_back(input.substr(start, found - start));
        start = found + kSeparator.size();
    }
    parts.push_back(input.substr(start));
    parts.resize(3);
    return parts;
}

int PickleProtocol(const std::string& bytes) {
    const bool hasHeader = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80;
    return hasHeader ? static_cast<unsigned char>(bytes[1]) : 0;
}

// The "torrents.state" tree the third part stands for.
Json::Value DecodeState(const std::string& bytes) {
    Json::Value decoded;
    if (!bytes.empty() && bytes[0] == '{') {
        if (!Json::Reader().parse(bytes, decoded)) {
            throw std::invalid_argument("not JSON");
        }
    } else {
        decoded = ToJson(DecodePickle(bytes).Root());
    }
    if (decoded.isObject() && decoded.isMember("torrents")) {
        return decoded;
    }
    Json::Value state(Json::objectValue);
    state["torrents"].append(std::move(decoded));
    return state;
}

// The info-hash of the metainfo, or "" when it has no info dictionary.
std::string InfoHash(const std::string& metainfo) {
    try {
        const Document document = DecodeBencodeView(metainfo);
        const Value* info = document.Root().Find("info");
        return info != nullptr ? Sha1Hex(info->Raw()) : std::string();
    } catch (const std::exception&) {
        return "";
    }
}

void Import(const std::vector<std::string>& parts) {
    Json::Value state = DecodeState(parts[2]);
    Json::Value fastResume(Json::objectValue);
    FuzzFileProvider provider;
    const std::string hash = InfoHash(parts[1]);
    Json::Value& torrents = state["torrents"];
    if (torrents.isArray()) {
        for (Json::Value& entry : torrents) {
            Json::Value* id = entry.isObject() ? &entry[kIdKey] : nullptr;
            if (id == nullptr || !id->isString()) {
                continue;
            }
            if (id->asString().size() == 40 && !hash.empty()) {
                *id = hash;
            }
            fastResume[id->asString()] = parts[0];
            provider.files[kStateDir / (id->asString() + ".torrent")] = parts[1];
        }
    }
    DelugeTorrentStateIterator boxes(kStateDir, DecodePickle(Pickle(state)),
                                     DecodeBencode(Bencode(fastResume)), {}, provider,
                                     PickleProtocol(parts[2]));
    std::ostringstream output;
    Reporter report(output, output, true);
    TransmissionTarget target("/transmission", provider);  // no such directory: no legacy files
    DrainBoxes(boxes, target, provider, report);
    target.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        Import(SplitParts(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::exception&) {
    }
    return 0;
}
