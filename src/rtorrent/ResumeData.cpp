/*
 * Turns decoded resume data into plain flags, indexes and tracker settings, and merges those
 * settings with the metainfo's announce tiers. ReadResumeData checks each part on its own, so a
 * malformed one is dropped without failing the rest, except that the pieces depend on a valid file
 * list. SessionTrackers works later on the result and needs its tracker list in ascending URL
 * order.
 */
#include "rtorrent/ResumeData.h"

#include <algorithm>

#include "rtorrent/SessionFormat.h"

namespace {

// "bitfield": the chunk count (all there) or 0 (none), or one bit per chunk, most significant
// first, in exactly ceil(chunks / 8) bytes. Anything else: empty.
std::vector<bool> Pieces(const Value* bitfield, std::uint64_t count) {
    if (bitfield == nullptr) {
        return {};
    }
    if (bitfield->IsInt()) {
        const std::int64_t value = bitfield->AsInt();
        // A negative value turns into a huge unsigned one here and so fails the comparison with
        // the count, as does a positive number of chunks short of all.
        if (value != 0 && static_cast<std::uint64_t>(value) != count) {
            return {};
        }
        return std::vector<bool>(static_cast<std::size_t>(count), value != 0);
    }
    // The size must match exactly: 10 chunks need (10 + 7) / 8 = 2 bytes. This also keeps the
    // index in the loop below inside the string.
    if (!bitfield->IsBytes() || bitfield->AsBytes().size() != (count + 7) / 8) {
        return {};
    }
    const std::string_view bits = bitfield->AsBytes();
    std::vector<bool> pieces(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // Chunk 10 is in byte 10 / 8 = 1, shifted right by 7 - 2 = 5. The cast to unsigned char
        // keeps a byte of 0x80 or more from being sign-extended.
        pieces[i] = (static_cast<unsigned char>(bits[i / 8]) >> (7 - i % 8) & 1) != 0;
    }
    return pieces;
}

// The entries match the metainfo's files by position alone, so a list of another length is dropped
// whole. An entry lacking a usable priority or mtime still takes its place, with the defaults of
// File, to keep the later ones aligned.
std::vector<ResumeData::File> Files(const Value* files, std::size_t count) {
    if (files == nullptr || !files->IsList() || files->Size() != count) {
        return {};
    }
    std::vector<ResumeData::File> result;
    for (const Value& entry : *files) {
        ResumeData::File file;
        const Value* priority = entry.Find(resume_key::kPriority);
        if (priority != nullptr && priority->IsInt()) {
            file.priority = priority->AsInt();
        }
        const Value* mtime = entry.Find(resume_key::kMtime);
        if (mtime != nullptr && mtime->IsInt()) {
            file.mtime = mtime->AsInt();
        }
        result.push_back(file);
    }
    return result;
}

// Reads a string of 4-byte big-endian indexes: the bytes 0, 0, 1, 2 give 258. One to three bytes
// left at the end are ignored, and so is an index at or past the count, so callers may index
// pieces with the result.
std::vector<std::uint64_t> Uncertain(const Value* uncertain, std::uint64_t count) {
    std::vector<std::uint64_t> pieces;
    if (uncertain == nullptr || !uncertain->IsBytes()) {
        return pieces;
    }
    const std::string_view bytes = uncertain->AsBytes();
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint64_t index = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            index = index << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        if (index < count) {
            pieces.push_back(index);
        }
    }
    // Sorting has to come before unique, which only removes neighbouring duplicates.
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

// A value of another type is treated like a missing one.
std::int64_t IntOf(const Value& dict, std::string_view key, std::int64_t fallback) {
    const Value* value = dict.Find(key);
    return value != nullptr && value->IsInt() ? value->AsInt() : fallback;
}

// Keeps the order in which the dictionary holds its members, without sorting. A tracker that
// doesn't say otherwise is enabled, not extra, and in group 0.
std::vector<std::pair<std::string, ResumeData::Tracker>> Trackers(const Value* trackers) {
    std::vector<std::pair<std::string, ResumeData::Tracker>> result;
    if (trackers == nullptr || !trackers->IsDict()) {
        return result;
    }
    for (const Member* member = trackers->MembersBegin(); member != trackers->MembersEnd();
         ++member) {
        if (!member->value.IsDict() || member->key.empty()) {
            continue;
        }
        ResumeData::Tracker tracker;
        tracker.enabled = IntOf(member->value, resume_key::kEnabled, 1) != 0;
        tracker.extra = IntOf(member->value, resume_key::kExtraTracker, 0) != 0;
        tracker.group = IntOf(member->value, resume_key::kGroup, 0);
        result.emplace_back(std::string(member->key), tracker);
    }
    return result;
}

// The binary search relies on the ascending order of the trackers. The pointer refers into resume
// and is valid only as long as its list is unchanged.
const ResumeData::Tracker* FindTracker(const ResumeData& resume, const std::string& url) {
    const auto found = std::lower_bound(resume.trackers.begin(), resume.trackers.end(), url,
                                        [](const std::pair<std::string, ResumeData::Tracker>& entry,
                                           const std::string& key) { return entry.first < key; });
    return found != resume.trackers.end() && found->first == url ? &found->second : nullptr;
}

}  // namespace

ResumeData ReadResumeData(const Value& resume, const Metainfo& metainfo) {
    ResumeData data;
    if (!resume.IsDict()) {
        return data;
    }
    data.files = Files(resume.Find(resume_key::kFiles), metainfo.files.size());
    // Without a valid file list the bitfield is not even looked at, so empty pieces stand for
    // either part being unusable.
    if (!data.files.empty()) {
        data.pieces = Pieces(resume.Find(resume_key::kBitfield), metainfo.pieceCount);
    }
    data.uncertainPieces =
        Uncertain(resume.Find(resume_key::kUncertainPieces), metainfo.pieceCount);
    data.trackers = Trackers(resume.Find(resume_key::kTrackers));
    return data;
}

std::vector<std::vector<std::string>> SessionTrackers(const Metainfo& metainfo,
                                                      const ResumeData& resume) {
    std::vector<std::vector<std::string>> tiers;
    for (const std::vector<std::string>& tier : metainfo.trackers) {
        std::vector<std::string> kept;
        for (const std::string& url : tier) {
            const ResumeData::Tracker* tracker = FindTracker(resume, url);
            // A tracker the resume data does not mention stays in use; only an explicit disabling
            // removes it.
            if (tracker == nullptr || tracker->enabled) {
                kept.push_back(url);
            }
        }
        // A tier left empty is still pushed, because the groups below are indexes into the
        // metainfo's tiers. With the only tracker of tier 0 disabled, an extra one of group 1
        // still joins tier 1.
        tiers.push_back(std::move(kept));
    }
    for (const auto& [url, tracker] : resume.trackers) {
        if (!tracker.extra || !tracker.enabled) {
            continue;
        }
        // A negative or too large group selects a new last tier. The size grows with each one:
        // with two tiers, an extra tracker of group 5 becomes tier 2, and a later one of group 2
        // joins it there.
        const std::size_t group =
            tracker.group >= 0 && static_cast<std::uint64_t>(tracker.group) < tiers.size()
                ? static_cast<std::size_t>(tracker.group)
                : tiers.size();
        if (group == tiers.size()) {
            tiers.emplace_back();
        }
        // Duplicates are checked within the chosen tier only, so a URL may still occur in two
        // tiers.
        if (std::find(tiers[group].begin(), tiers[group].end(), url) == tiers[group].end()) {
            tiers[group].push_back(url);
        }
    }
    // Done last, when no group index is needed any more.
    tiers.erase(std::remove_if(tiers.begin(), tiers.end(),
                               [](const std::vector<std::string>& tier) { return tier.empty(); }),
                tiers.end());
    return tiers;
}
