/*
 * Loads the state and resume data a Deluge directory already has and merges added torrents into
 * both. Read checks the structure once, and the merge methods rely on that and change nothing in
 * the object; they return the new file contents as strings. Both leave out old entries whose id,
 * ignoring case, is among the added ones, so an added torrent replaces its old entry in the two
 * files alike. Without an old state the merged files hold the added torrents alone.
 */
#include "deluge/DelugeStateFiles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "codec/DecodeError.h"
#include "codec/PickleDecoder.h"
#include "codec/PickleWriter.h"
#include "common/FileError.h"
#include "deluge/DelugeFormat.h"
#include "io/PathKind.h"
#include "io/ReadFile.h"

namespace fs = boost::filesystem;

namespace {

const char kModule[] = "deluge.core.torrentmanager";
const char kManagerClass[] = "TorrentManagerState";
const char kStateClass[] = "TorrentState";

// Runs decode on bytes, which it consumes, and turns a DecodeError into a FileError that names the
// file. Other exceptions pass through.
template <typename Decode>
Document Decoded(const fs::path& file, std::string bytes, Decode decode) {
    try {
        return decode(std::move(bytes));
    } catch (const DecodeError& error) {
        throw FileError(file.string(), file.string() + ": " + error.what());
    }
}

// Establishes what MergedState depends on: "torrents" exists and is a list of dictionaries. Find
// returns nullptr for a root that is no dictionary, so that case fails here too.
void CheckState(const fs::path& file, const Value& root) {
    const Value* torrents = root.Find("torrents");
    if (torrents == nullptr || !torrents->IsList()) {
        throw FileError(file.string(),
                        file.string() + ": not a Deluge torrent state: it has no list of torrents");
    }
    for (const Value& entry : *torrents) {
        if (!entry.IsDict()) {
            throw FileError(file.string(), file.string() + ": not a Deluge torrent state: an " +
                                               "entry of \"torrents\" is not a TorrentState");
        }
    }
}

std::string Lower(std::string_view text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::set<std::string> AddedIds(const std::vector<DelugeStateFiles::Addition>& added) {
    std::set<std::string> ids;
    for (const DelugeStateFiles::Addition& addition : added) {
        ids.insert(Lower(addition.state.torrentId));
    }
    return ids;
}

// The view points into the entry's Document. An entry without a usable id gives an empty view,
// which matches no added torrent that has an id, so such an entry is kept.
std::string_view TorrentIdOf(const Value& entry) {
    const Value* id = entry.Find("torrent_id");
    return id != nullptr && id->IsBytes() ? id->AsBytes() : std::string_view();
}

// A decoded Value does not tell a Python str from bytes, so the content decides which of the two
// is written.
void WriteText(PickleWriter& out, std::string_view bytes) {
    if (PickleWriter::IsStr(bytes)) {
        out.Str(bytes);
    } else {
        out.Bytes(bytes);
    }
}

// An old entry as it was: a TorrentState with the same attributes.
void WriteOldEntry(PickleWriter& out, const Value& entry) {
    out.BeginObject(kModule, kStateClass);
    for (const Member* member = entry.MembersBegin(); member != entry.MembersEnd(); ++member) {
        WriteText(out, member->key);
        out.Tree(member->value);
    }
    out.End();
}

// The added entries in the order Deluge is to queue them.
std::vector<const DelugeStateFiles::Addition*> QueueOrder(
    const std::vector<DelugeStateFiles::Addition>& added) {
    std::vector<const DelugeStateFiles::Addition*> order;
    for (const DelugeStateFiles::Addition& addition : added) {
        order.push_back(&addition);
    }
    // Torrents with a source position come first, by position, and the rest follow: positions 3,
    // none, 1 become 1, 3, none. Added time and then id settle ties, so with distinct ids the
    // result does not depend on the order of added.
    std::sort(order.begin(), order.end(), [](const auto* left, const auto* right) {
        if (left->sourceQueue.has_value() != right->sourceQueue.has_value()) {
            return left->sourceQueue.has_value();
        }
        if (left->sourceQueue && *left->sourceQueue != *right->sourceQueue) {
            return *left->sourceQueue < *right->sourceQueue;
        }
        if (left->addedTime != right->addedTime) {
            return left->addedTime < right->addedTime;
        }
        return left->state.torrentId < right->state.torrentId;
    });
    return order;
}

}  // namespace

DelugeStateFiles DelugeStateFiles::Read(const fs::path& stateDir,
                                        IFileStreamProvider& fileStreamProvider) {
    DelugeStateFiles files;
    const fs::path stateFile = stateDir / kDelugeStateFile;
    if (IsRegularFile(stateFile)) {
        std::string bytes = ReadWholeFile(stateFile, fileStreamProvider);
        // Taken before the next line moves bytes away.
        const bool deluge1 = StatePickleProtocol(bytes) < 2;
        files.state = Decoded(stateFile, std::move(bytes), DecodePickle);
        // Tested after decoding because data without a header also counts as protocol 0: a damaged
        // file is reported as damaged, not as Deluge 1.3.
        if (deluge1) {
            throw FileError(stateFile.string(),
                            stateFile.string() +
                                ": Deluge 1.3 cannot be a migration target (only Deluge 2 can)");
        }
        CheckState(stateFile, files.state->Root());
    } else if (IsRegularFile(DelugeBackupOf(stateFile))) {
        // Going on as if there were no state would leave the torrents in the backup out of the
        // merged file.
        const std::string backup = DelugeBackupOf(stateFile).string();
        throw FileError(backup, backup + " is there without " + kDelugeStateFile +
                                    ": Deluge would load it; start Deluge once, or remove it");
    }
    fs::path fastResumeFile = stateDir / kDelugeFastResumeFile;
    if (!IsRegularFile(fastResumeFile)) {
        fastResumeFile = DelugeBackupOf(fastResumeFile);
    }
    // Resume data is of use only with the state that lists its torrents. Because the path was
    // switched to the backup above, errors name the file really read.
    if (files.state && IsRegularFile(fastResumeFile)) {
        files.fastResume = Decoded(
            fastResumeFile, ReadWholeFile(fastResumeFile, fileStreamProvider), DecodeBencode);
        if (!files.fastResume->Root().IsDict()) {
            throw FileError(fastResumeFile.string(),
                            fastResumeFile.string() + ": not a dictionary of resume data");
        }
    }
    return files;
}

std::string DelugeStateFiles::MergedState(const std::vector<Addition>& added) const {
    const std::set<std::string> replaced = AddedIds(added);
    PickleWriter out;
    out.BeginObject(kModule, kManagerClass);
    if (state) {
        for (const Member* member = state->Root().MembersBegin();
             member != state->Root().MembersEnd(); ++member) {
            // The manager's other attributes are kept; "torrents" is rebuilt below from old and
            // added entries.
            if (member->key != "torrents") {
                WriteText(out, member->key);
                out.Tree(member->value);
            }
        }
    }
    out.Str("torrents").BeginList();
    std::int64_t nextQueue = 0;
    if (state) {
        // Find cannot return nullptr here, since Read passed this state through CheckState.
        for (const Value& entry : *state->Root().Find("torrents")) {
            if (replaced.count(Lower(TorrentIdOf(entry))) != 0) {
                continue;
            }
            const Value* queue = entry.Find("queue");
            // Ends one past the highest position kept: old positions 0, 1 and 4 give 5. The -1 of
            // an unqueued torrent never counts, nor does the position of a replaced entry, skipped
            // above.
            if (queue != nullptr && queue->IsInt() && queue->AsInt() >= nextQueue) {
                nextQueue = queue->AsInt() + 1;
            }
            WriteOldEntry(out, entry);
        }
    }
    for (const Addition* addition : QueueOrder(added)) {
        DelugeTorrentState entry = addition->state;
        // Only an unfinished torrent with a source position takes a number, so added ones follow
        // each other without gaps: with nextQueue at 5, two of them get 5 and 6 and a finished one
        // between them gets -1.
        const bool queued = !entry.isFinished && addition->sourceQueue.has_value();
        entry.queue = queued ? nextQueue++ : -1;
        WriteTorrentState(out, entry);
    }
    // The first End closes the list, the second the manager object.
    out.End().End();
    return out.Finish();
}

std::string DelugeStateFiles::MergedFastResume(const std::vector<Addition>& added) const {
    const std::set<std::string> replaced = AddedIds(added);
    struct Entry {
        std::string_view bytes;
        bool encoded;  // an old value, bencoded as it was
    };
    // Keys and values are views into fastResume and added, which both outlive the map. Its order,
    // by unsigned bytes, is the key order bencode requires.
    std::map<std::string_view, Entry> values;  // by id
    if (fastResume) {
        const Value& root = fastResume->Root();
        for (const Member* member = root.MembersBegin(); member != root.MembersEnd(); ++member) {
            if (replaced.count(Lower(member->key)) == 0) {
                // Raw gives the value with its own bencode framing, so it can be copied without
                // encoding it again.
                values[member->key] = {member->value.Raw(), true};
            }
        }
    }
    for (const Addition& addition : added) {
        // A torrent without resume data gets no entry at all, as its old one was already left out
        // above.
        if (!addition.resume.empty()) {
            values[addition.state.torrentId] = {addition.resume, false};
        }
    }
    BencodeWriter out;
    out.BeginDict();
    for (const auto& [id, value] : values) {
        out.Key(id);
        // Old values go out byte for byte, while new resume data is wrapped as a byte string;
        // wrapping an old value too would encode it twice.
        if (value.encoded) {
            out.Raw(value.bytes);
        } else {
            out.Bytes(value.bytes);
        }
    }
    out.End();
    return out.Finish();
}
