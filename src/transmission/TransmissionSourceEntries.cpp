#include "transmission/TransmissionSourceEntries.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>

namespace {

using Entry = TransmissionEntry;

bool IsLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The hash a file name "<hash40><extension>" or "<name>.<hash16><extension>" gives, or "".
std::string HashOfName(std::string_view fileName, std::string_view extension) {
    const std::string_view stem = fileName.substr(0, fileName.size() - extension.size());
    if (IsLowerHex(stem, 40)) {
        return std::string(stem);
    }
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string_view::npos && IsLowerHex(stem.substr(dot + 1), 16)) {
        return std::string(stem.substr(dot + 1));
    }
    return "";
}

// The first 16 hex digits of each entry's hash: what the legacy names keep of it, and so what
// ties two names of one torrent together.
std::set<std::string> HashPrefixes(const std::vector<Entry>& entries) {
    std::set<std::string> prefixes;
    for (const Entry& entry : entries) {
        prefixes.insert(entry.hash.substr(0, 16));
    }
    return prefixes;
}

bool Covers(const std::set<std::string>& prefixes, const std::string& hash) {
    return prefixes.count(hash.substr(0, 16)) != 0;
}

// Transmission loads every "*.torrent", and a "<hash40>.magnet" (4.x) for which no .torrent
// exists; a legacy name is left aside when its hash40 form exists, as the daemons take that one.
std::vector<Entry> TorrentEntries(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    for (const std::string& name : names) {
        if (EndsWith(name, ".torrent") && IsLowerHex(HashOfName(name, ".torrent"), 40)) {
            entries.push_back({Entry::Kind::Metainfo, name, HashOfName(name, ".torrent"), {}});
        }
    }
    const std::set<std::string> native = HashPrefixes(entries);
    for (const std::string& name : names) {
        const std::string hash = HashOfName(name, ".torrent");
        if (EndsWith(name, ".torrent") && hash.size() != 40 &&
            (hash.empty() || !Covers(native, hash))) {
            entries.push_back({Entry::Kind::Metainfo, name, hash, {}});
        }
    }
    for (const std::string& name : names) {
        const std::string hash = HashOfName(name, ".magnet");
        if (EndsWith(name, ".magnet") && hash.size() == 40 && !Covers(native, hash)) {
            entries.push_back({Entry::Kind::Magnet, name, hash, {}});
        }
    }
    return entries;
}

// Resume files that no torrent file names. Only decided when every torrent file's name gives
// its hash: Transmission finds a resume by the hash of whatever "*.torrent" it loads.
void AddOrphanResumes(const std::vector<std::string>& names, std::vector<Entry>& entries) {
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Entry& entry) { return entry.hash.empty(); })) {
        return;
    }
    const std::set<std::string> torrents = HashPrefixes(entries);
    for (const std::string& name : names) {
        const std::string hash = EndsWith(name, ".resume") ? HashOfName(name, ".resume") : "";
        if (!hash.empty() && !Covers(torrents, hash)) {
            entries.push_back({Entry::Kind::OrphanResume, name, hash, {}});
        }
    }
}

// 4.x loads the files queue.json names first, in its order, then the rest by file name.
void ApplyQueue(const std::vector<std::string>& queue, std::vector<Entry>& entries) {
    std::multimap<std::string_view, Entry*> byName;  // equal names in the entries' order
    for (Entry& entry : entries) {
        byName.emplace(entry.fileName, &entry);
    }
    std::int64_t position = 0;
    for (const std::string& name : queue) {
        const auto named = byName.equal_range(name);
        for (auto found = named.first; found != named.second; ++found) {
            if (!found->second->queuePosition) {
                found->second->queuePosition = position++;
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& left, const Entry& right) {
        const std::int64_t last = std::numeric_limits<std::int64_t>::max();
        return left.queuePosition.value_or(last) < right.queuePosition.value_or(last);
    });
}

}  // namespace

std::vector<TransmissionEntry> TransmissionEntries(std::vector<std::string> torrentFiles,
                                                   std::vector<std::string> resumeFiles,
                                                   const std::vector<std::string>& queue) {
    std::sort(torrentFiles.begin(), torrentFiles.end());
    std::sort(resumeFiles.begin(), resumeFiles.end());
    std::vector<Entry> entries = TorrentEntries(torrentFiles);
    ApplyQueue(queue, entries);
    AddOrphanResumes(resumeFiles, entries);
    return entries;
}
