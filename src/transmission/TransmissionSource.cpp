#include "transmission/TransmissionSource.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <sstream>
#include <utility>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/TorrentError.h"
#include "io/IFileStreamProvider.h"
#include "io/ReadFile.h"
#include "store/TorrentInHand.h"
#include "transmission/ResumeFormat.h"
#include "transmission/TransmissionSourceMetainfo.h"
#include "transmission/TransmissionSourceResume.h"

namespace fs = boost::filesystem;

namespace {

using Entry = TransmissionEntry;

std::vector<std::string> ListFiles(const fs::path& dir) {
    boost::system::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        throw Exception("Unable to list directory: \"" + dir.string() + "\"");
    }
    return names;
}

// The file names 4.x's queue.json lists, in its order; none without the file.
std::vector<std::string> QueuedNames(const Json::Value& queue) {
    std::vector<std::string> names;
    for (const Json::Value& name : queue.isArray() ? queue : Json::Value(Json::arrayValue)) {
        if (name.isString()) {
            names.push_back(name.asString());
        }
    }
    return names;
}

bool Exists(const fs::path& path) {
    boost::system::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

TransmissionSource::TransmissionSource(fs::path configDir, IFileStreamProvider& fileStreamProvider)
    : configDir(std::move(configDir)), fileStreamProvider(fileStreamProvider) {
    const Json::Value settings = ReadJsonFile(this->configDir / "settings.json");
    if (!settings.isNull() && !settings.isObject()) {
        throw Exception("Bad Transmission settings file: \"" +
                        (this->configDir / "settings.json").string() + "\"");
    }
    const Json::Value& dir = settings.isObject() ? settings["download-dir"] : settings;
    downloadDir = dir.isString() ? dir.asString() : "";
    const Json::Value& rename = settings.isObject() ? settings["rename-partial-files"] : settings;
    renamePartialFiles = rename.isBool() ? rename.asBool() : true;
    entries = TransmissionEntries(ListFiles(this->configDir / "torrents"),
                                  ListFiles(this->configDir / "resume"),
                                  QueuedNames(ReadJsonFile(this->configDir / "queue.json")));
}

// The JSON document of file, null when there is none; throws Exception when it is not JSON.
Json::Value TransmissionSource::ReadJsonFile(const fs::path& file) const {
    Json::Value value;
    if (!Exists(file)) {
        return value;
    }
    Json::CharReaderBuilder builder;
    std::string ignored;
    std::istringstream text(ReadWholeFile(file, fileStreamProvider));
    if (!Json::parseFromStream(builder, text, &value, &ignored)) {
        throw Exception("Bad Transmission file, not JSON: \"" + file.string() + "\"");
    }
    return value;
}

bool TransmissionSource::Next(Box& box) {
    for (;;) {
        const Entry* entry = TakeEntry();
        if (entry == nullptr) {
            return false;
        }
        Box record = ReadTorrent(*entry);
        if (Claim(record.infoHash)) {
            box = std::move(record);
            return true;
        }
    }
}

std::optional<std::uint64_t> TransmissionSource::SizeHint() const {
    return entries.size();
}

const Entry* TransmissionSource::TakeEntry() {
    std::lock_guard<std::mutex> lock(mutex);
    return position == entries.size() ? nullptr : &entries[position++];
}

bool TransmissionSource::Claim(const std::string& infoHash) {
    std::lock_guard<std::mutex> lock(mutex);
    return yielded.insert(infoHash).second;
}

Box TransmissionSource::ReadTorrent(const Entry& entry) const {
    if (entry.kind == Entry::Kind::OrphanResume) {
        throw TorrentError(
            entry.hash.size() == 40 ? entry.hash : "", "",
            "resume/" + entry.fileName + " has no torrent file in torrents/: nothing to migrate");
    }
    TransmissionTorrentFile torrent = ReadTorrentFile(ReadTorrentPart(entry), entry);
    Box& box = torrent.box;
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        box.files[i].path = torrent.paths[i];
    }
    const std::string incompleteDir = ReadResume(entry, box);
    if (!incompleteDir.empty()) {
        UseCurrentDir(box, torrent.paths, incompleteDir);
    }
    if (box.savePath.empty()) {
        throw TorrentError(box.infoHash, box.name,
                           "no download directory: no \"destination\" in its resume file and no "
                           "\"download-dir\" in settings.json");
    }
    MarkPartialFiles(box, torrent.paths);
    box.queuePosition = entry.queuePosition;
    return std::move(box);
}

// Transmission's lookup: "<hash40>.resume", then the legacy "<stem>.resume" of the torrent file
// and "<name>.<hash16>.resume". A file that cannot be decoded counts as missing, as it does for
// the daemons (which then check the data again).
std::string TransmissionSource::ReadResume(const Entry& entry, Box& box) const {
    const fs::path dir = configDir / "resume";
    std::vector<fs::path> candidates = {dir / (box.infoHash + ".resume")};
    if (entry.kind == Entry::Kind::Metainfo) {
        const std::string stem = fs::path(entry.fileName).stem().string();
        candidates.push_back(dir / (stem + ".resume"));
        candidates.push_back(dir / (box.name + "." + box.infoHash.substr(0, 16) + ".resume"));
    }
    box.blockSize = transmission::kBlockSize;
    for (const fs::path& candidate : candidates) {
        if (!Exists(candidate)) {
            continue;
        }
        try {
            const Document resume = DecodeBencode(ReadPart(candidate, box.infoHash, box.name));
            if (resume.Root().IsDict()) {
                ApplyResume(resume.Root(), downloadDir, box);
                const Value* incompleteDir = resume.Root().Find(transmission::kIncompleteDir);
                return incompleteDir != nullptr && incompleteDir->IsBytes()
                           ? std::string(incompleteDir->AsBytes())
                           : std::string();
            }
        } catch (const DecodeError&) {
        }
        break;
    }
    for (Box::FileInfo& file : box.files) {
        file.path.clear();
    }
    box.savePath = downloadDir;
    box.completionUnknown = !box.files.empty();
    return "";
}

// The bytes of a torrent's file; a failure to read one skips that torrent alone.
std::string TransmissionSource::ReadPart(const fs::path& file, const std::string& id,
                                         const std::string& name) const {
    try {
        return ReadWholeFile(file, fileStreamProvider);
    } catch (const Exception& error) {
        throw TorrentError(id, name, error.what());
    }
}

MetainfoBytes TransmissionSource::ReadTorrentPart(const TransmissionEntry& entry) const {
    try {
        const boost::filesystem::path file = configDir / "torrents" / entry.fileName;
        HoldTorrentFileBytes(file);
        return MetainfoBytes::Read(file, fileStreamProvider);
    } catch (const Exception& error) {
        throw TorrentError(entry.hash.size() == 40 ? entry.hash : "", "", error.what());
    }
}

// A torrent with an "incomplete-dir" of its own keeps its data there until it completes, and
// Transmission then moves it to its destination. Which of the two holds the data now, it decides
// by looking for the first file (under either name) in the destination first.
void TransmissionSource::UseCurrentDir(Box& box, const std::vector<std::string>& paths,
                                       const std::string& incompleteDir) const {
    if (!box.files.empty()) {
        const std::string first = box.files[0].path.empty() ? paths[0] : box.files[0].path;
        const fs::path destination(box.savePath);
        if (Exists(destination / first) || Exists(destination / (first + ".part"))) {
            return;
        }
    }
    box.completedSavePath = box.savePath;
    box.savePath = incompleteDir;
}

// With "rename-partial-files" on, Transmission names an incomplete file "<path>.part" until it
// completes. Only a file that is there under that name is mapped to it: a file not yet started
// has no name on disk at all. When both names are there, the setting decides.
void TransmissionSource::MarkPartialFiles(Box& box, const std::vector<std::string>& paths) const {
    if (box.completionUnknown) {
        return;
    }
    const std::vector<bool> complete = CompleteFiles(box);
    const fs::path save(box.savePath);
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        Box::FileInfo& file = box.files[i];
        const std::string current = file.path.empty() ? paths[i] : file.path;
        const std::string partial = current + ".part";
        if (Exists(save / partial) &&
            ((renamePartialFiles && !complete[i]) || !Exists(save / current))) {
            file.pathOnDisk = partial;
        }
    }
}
