/*
 * Lists a profile's torrents once, at construction, and then reads any of them by index into a
 * QBittorrentRecord. The source is either torrents.db or the files of BT_backup, not a mix: when
 * the database exists, the files are not listed. ReadRow and ReadFiles bring both forms to the
 * same record, with the decoded resume data, the metainfo bytes and the facts. Read then decodes
 * the metainfo and has CheckIdentity compare id, hashes and info dictionary before the record is
 * handed out. A fault in one torrent is thrown as TorrentError, so the caller can go on to the
 * next.
 */
#include "qbittorrent/QBittorrentSourceRecords.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <locale>
#include <string_view>

#include "codec/BencodeDecoder.h"
#include "codec/DecodeError.h"
#include "codec/Field.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Sha1.h"
#include "common/TorrentError.h"
#include "io/PathKind.h"
#include "store/TorrentInHand.h"

namespace fs = boost::filesystem;

namespace {

const char kBackupDir[] = "BT_backup";
const char kDatabaseFile[] = "torrents.db";
const char kQueueFile[] = "queue";
const char kResumeSuffix[] = ".fastresume";
const char kTorrentSuffix[] = ".torrent";
const std::size_t kIdLength = 40;
const std::size_t kV1HashBytes = 20;
const std::size_t kV2HashBytes = 32;

// text in lower case when it is an id, 40 hexadecimal digits of either case; else "".
std::string IdOf(const std::string& text) {
    // The length is tested as well, because shorter or longer hexadecimal text would also convert.
    // Lower case gives an id one spelling for the queue lookup and the comparison in
    // CheckIdentity.
    if (text.size() != kIdLength || !HexToBytes(text)) {
        return {};
    }
    return boost::algorithm::to_lower_copy(text, std::locale::classic());
}

// The id a file name gives: "<id><suffix>", or "" for any other name.
std::string IdOfName(const std::string& name, const std::string& suffix) {
    // The length test comes first so that the compare starts inside the name. With ".fastresume" a
    // name must have 40 + 11 = 51 characters, and the suffix must match in case.
    if (name.size() != kIdLength + suffix.size() ||
        name.compare(kIdLength, std::string::npos, suffix) != 0) {
        return {};
    }
    return IdOf(name.substr(0, kIdLength));
}

std::vector<std::string> ListResumeIds(const fs::path& dir) {
    std::vector<std::string> ids;
    boost::system::error_code error;
    // The error code overloads do not throw; a failure to open or to advance ends the loop and is
    // reported below, so a partial list is not returned.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string id = IdOfName(it->path().filename().string(), kResumeSuffix);
        if (!id.empty()) {
            ids.push_back(id);
        }
    }
    if (error) {
        throw Exception("Unable to list directory: \"" + dir.string() + "\": " + error.message());
    }
    // Directory order is not specified, so sorting makes an index mean the same torrent on each
    // run over the same files. It also brings equal ids together for unique, as names that differ
    // only in case give one id.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// BT_backup/queue: an id per line, first in the queue first.
std::map<std::string, std::int64_t> ReadQueue(const fs::path& file,
                                              IFileStreamProvider& fileStreamProvider) {
    // A missing queue file reads as an empty text and gives an empty map, so that no torrent gets
    // a place.
    const std::string text = ReadProfileFile(file, fileStreamProvider);
    std::vector<std::string> lines;
    boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\n"));
    std::map<std::string, std::int64_t> queue;
    std::int64_t position = 0;
    for (const std::string& line : lines) {
        const std::string id = IdOf(boost::algorithm::trim_copy(line));
        if (!id.empty()) {
            // Lines without an id take no place. A repeated id keeps its first place but still
            // uses one up: the lines A, B, A, C give A 0, B 1 and C 3.
            queue.emplace(id, position++);
        }
    }
    return queue;
}

// The resume data's "name", for the messages about a torrent whose record fails a check.
std::string ResumeName(const Value& resume) {
    const Value* name = resume.Find("name");
    return name != nullptr && name->IsBytes() ? std::string(name->AsBytes()) : std::string();
}

Document DecodeResume(const std::string& id, std::string bytes, const std::string& resumeName) {
    Document resume;
    try {
        resume = DecodeBencode(std::move(bytes));
    } catch (const DecodeError& error) {
        // The name is left empty because it would have to come from the data that failed to
        // decode.
        throw TorrentError(id, "", resumeName + ": " + error.what());
    }
    if (!resume.Root().IsDict()) {
        throw TorrentError(id, "", resumeName + ": not a dictionary");
    }
    return resume;
}

// A magnet stored with its metadata in the resume data ("info"), which qBittorrent also loads.
std::string MetainfoOfResume(const Value& resume) {
    const Value* info = resume.Find("info");
    if (info == nullptr || !info->IsDict()) {
        return {};
    }
    // Builds a bencoded dictionary whose one key is "info", around the raw bytes as stored, so
    // that their SHA-1 stays the same: "d4:name1:ae" gives "d4:infod4:name1:aee".
    return "d4:info" + std::string(info->Raw()) + "e";
}

std::string HexOfHash(const Value& resume, const char* key, std::size_t size, const std::string& id,
                      const std::string& resumeName) {
    const Value* hash = resume.Find(key);
    // An absent key gives "", and the caller decides whether that is allowed; a key that is
    // present but of the wrong kind or size throws.
    if (hash == nullptr) {
        return {};
    }
    if (!hash->IsBytes() || hash->AsBytes().size() != size) {
        throw TorrentError(
            id, ResumeName(resume),
            resumeName + ": \"" + key + "\" is not a hash of " + std::to_string(size) + " bytes");
    }
    return BytesToHex(hash->AsBytes());
}

}  // namespace

// Makes sure that the id, the resume data and the metainfo all speak of the same torrent. The id
// must already be in lower case, as the comparison is exact.
void CheckIdentity(const std::string& id, const Value& resume, const Value* info,
                   const std::string& resumeName) {
    const std::string v1 = HexOfHash(resume, "info-hash", kV1HashBytes, id, resumeName);
    const std::string v2 = HexOfHash(resume, "info-hash2", kV2HashBytes, id, resumeName);
    // An info-hash2 of zeros counts as none, and the id is then compared with the v1 hash.
    // Otherwise the id is the first 40 of the v2 hash's 64 digits.
    const bool hasV2 = !v2.empty() && v2 != std::string(2 * kV2HashBytes, '0');
    const std::string named = hasV2 ? v2.substr(0, kIdLength) : v1;
    // Tested before the id, so that a record without a v1 hash gets this message and not one about
    // an empty hash. The v1 hash is required beside a v2 one too.
    if (v1.empty()) {
        throw TorrentError(id, ResumeName(resume), resumeName + ": no \"info-hash\"");
    }
    if (named != id) {
        throw TorrentError(id, ResumeName(resume),
                           resumeName + ": its info-hash " + named + " is not the torrent's id");
    }
    // A magnet without metadata has nothing to hash; its check ends with the id.
    if (info == nullptr) {
        return;
    }
    const std::string infoHash = Sha1Hex(info->Raw());
    if (infoHash != v1) {
        throw TorrentError(id, ResumeName(resume),
                           "the metainfo's info dictionary hashes to " + infoHash + ", not to " +
                               resumeName + "'s info-hash " + v1);
    }
}

QBittorrentSourceRecords::QBittorrentSourceRecords(const QBittorrentProfile& profile,
                                                   IFileStreamProvider& fileStreamProvider)
    : backupDir(profile.dataDir / kBackupDir), fileStreamProvider(fileStreamProvider) {
    const fs::path databaseFile = profile.dataDir / kDatabaseFile;
    boost::system::error_code error;
    // A link counts even when its target is missing, because symlink_status does not follow it.
    // ids and queue stay empty in this case, as Count and Read then use the database alone.
    if (fs::exists(fs::symlink_status(databaseFile, error))) {
        database = std::make_unique<QBittorrentDatabase>(databaseFile);
        return;
    }
    ids = ListResumeIds(backupDir);
    queue = ReadQueue(backupDir / kQueueFile, fileStreamProvider);
}

std::size_t QBittorrentSourceRecords::Count() const {
    return database ? database->RowCount() : ids.size();
}

QBittorrentRecord QBittorrentSourceRecords::Read(std::size_t index) const {
    QBittorrentRecord record = database ? ReadRow(index) : ReadFiles(index);
    // Empty metainfo means a magnet whose metadata is not there yet: record.info is not set here,
    // and CheckIdentity skips the hash.
    if (!record.metainfo.empty()) {
        const std::string name = ResumeName(record.resume.Root());
        try {
            record.metainfoDocument = record.metainfo.Decoded();
        } catch (const DecodeError& error) {
            throw TorrentError(record.id, name,
                               "the metainfo of " + record.resumeName + ": " + error.what());
        }
        // info points into metainfoDocument, so the document must stay with the record for as long
        // as info is used.
        record.info = record.metainfoDocument.Root().Find("info");
        if (record.info == nullptr || !record.info->IsDict()) {
            throw TorrentError(record.id, name,
                               "the metainfo of " + record.resumeName + " has no info dictionary");
        }
    }
    // Covers both sources, so neither ReadRow nor ReadFiles has to compare hashes itself.
    CheckIdentity(record.id, record.resume.Root(), record.info, record.resumeName);
    record.metainfo.Release();  // hashed: a writer copies the file
    return record;
}

QBittorrentRecord QBittorrentSourceRecords::ReadFiles(std::size_t index) const {
    QBittorrentRecord record;
    record.id = ids.at(index);
    const fs::path resumeFile = backupDir / (record.id + kResumeSuffix);
    record.resumeName = resumeFile.string();
    std::string bytes;
    try {
        bytes = ReadProfileFile(resumeFile, fileStreamProvider);
        const fs::path torrentFile = backupDir / (record.id + kTorrentSuffix);
        // The ".torrent" file may be absent, as for a magnet; the resume data is then searched for
        // an "info" dictionary below.
        if (IsRegularFile(torrentFile)) {
            HoldTorrentFileBytes(torrentFile);
            record.metainfo = MetainfoBytes::Read(torrentFile, fileStreamProvider);
        }
    } catch (const Exception& error) {
        // A read failure concerns this torrent alone, so it is given the torrent's id. Its name is
        // not known before the resume data is decoded.
        throw TorrentError(record.id, "", error.what());
    }
    record.resume = DecodeResume(record.id, std::move(bytes), record.resumeName);
    const Value& root = record.resume.Root();
    // A ".torrent" file comes before the metadata in the resume data, which is used only when the
    // file gave nothing.
    if (record.metainfo.empty()) {
        record.metainfo = MetainfoOfResume(root);
    }
    try {
        record.facts = ReadFastResumeFacts(Field(root, record.resumeName));
    } catch (const FieldError& error) {
        throw TorrentError(record.id, ResumeName(root), error.what());
    }
    const auto queued = queue.find(record.id);
    // An id that is not in the queue file leaves queuePosition as ReadFastResumeFacts returned it.
    if (queued != queue.end()) {
        record.facts.queuePosition = queued->second;
    }
    return record;
}

QBittorrentRecord QBittorrentSourceRecords::ReadRow(std::size_t index) const {
    QBittorrentDatabase::Row row = database->Read(index);
    QBittorrentRecord record;
    record.id = IdOf(row.id);
    // The error carries no id, as there is no valid one to give; the message names the database
    // file instead.
    if (record.id.empty()) {
        throw TorrentError(
            "", "", database->File().string() + ": a torrent_id is not 40 hexadecimal digits");
    }
    record.resumeName = database->File().string() + " (torrent " + record.id + ")";
    // Decoded before the metainfo is chosen, since a row without metadata falls back on the "info"
    // dictionary of this document.
    record.resume = DecodeResume(record.id, std::move(row.resume), record.resumeName);
    record.metainfo =
        row.metadata.empty() ? MetainfoOfResume(record.resume.Root()) : std::move(row.metadata);
    // The facts come ready from the row, queue position included, so the resume data is not read
    // for them as in ReadFiles.
    record.facts = std::move(row.facts);
    return record;
}
