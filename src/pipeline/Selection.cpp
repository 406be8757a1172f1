/*
 * Turns the text of each --only and --exclude option into a pattern, then decides per torrent
 * whether the run moves it. Parse picks the kind of pattern and rejects malformed text. Selects
 * tests a box against both lists, and on the way Matches notes which hashes each short prefix hit.
 * Those notes are the one state that changes while Selects runs, so they are guarded by the mutex.
 * CheckPrefixesUnique reads them at the end, which gives a full answer only once every torrent has
 * been through Selects.
 */
#include "pipeline/Selection.h"

#include <algorithm>
#include <cctype>

#include "common/Exception.h"
#include "common/Printable.h"

namespace {

const std::size_t kShortestPrefix = 8;
const std::size_t kHashDigits = 40;

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

Selection::Pattern Selection::Parse(const std::string& option, const std::string& text) {
    const auto invalid = [&](const std::string& why) {
        return Exception("Invalid --" + option + " \"" + Printable(text) + "\": " + why);
    };
    // Hash is the starting kind; the label and path branches replace it.
    Pattern pattern{option, text, Pattern::Kind::Hash, "", std::nullopt, {}};
    if (StartsWith(text, "label:")) {
        pattern.kind = Pattern::Kind::Label;
        // "label:" alone leaves an empty value, which Matches takes as a torrent without labels.
        pattern.value = text.substr(6);
    } else if (StartsWith(text, "path:")) {
        pattern.kind = Pattern::Kind::Path;
        pattern.folder = FolderPath::Of(text.substr(5));
        if (!pattern.folder) {
            throw invalid("the folder must be an absolute path");
        }
    } else if (std::all_of(text.begin(), text.end(), IsHexDigit) &&
               text.size() >= kShortestPrefix && text.size() <= kHashDigits) {
        // Lower-cased because Matches compares case-sensitively: "ABCDEF12" is kept as "abcdef12"
        // and meets hashes spelled in lower case.
        pattern.value = text;
        std::transform(text.begin(), text.end(), pattern.value.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
    } else {
        throw invalid("not an info-hash (8 to 40 hexadecimal digits), label:NAME or path:FOLDER");
    }
    return pattern;
}

void Selection::Only(const std::string& pattern) {
    only.push_back(Parse("only", pattern));
}

void Selection::Exclude(const std::string& pattern) {
    excluded.push_back(Parse("exclude", pattern));
}

bool Selection::Matches(Pattern& pattern, const Box& box) {
    switch (pattern.kind) {
        case Pattern::Kind::Label:
            return pattern.value.empty() ? box.labels.empty()
                                         : std::find(box.labels.begin(), box.labels.end(),
                                                     pattern.value) != box.labels.end();
        case Pattern::Kind::Path:
            return pattern.folder->Below(box.savePath).has_value();
        case Pattern::Kind::Hash:
            break;
    }
    if (!StartsWith(box.infoHash, pattern.value)) {
        return false;
    }
    // A full 40-digit hash cannot be ambiguous, so only shorter prefixes are recorded.
    if (pattern.value.size() < kHashDigits) {
        std::lock_guard<std::mutex> lock(mutex);
        // Two distinct hashes are enough to prove a prefix ambiguous, so recording stops there;
        // the same hash seen twice counts once.
        if (pattern.matched.size() < 2 && std::find(pattern.matched.begin(), pattern.matched.end(),
                                                    box.infoHash) == pattern.matched.end()) {
            pattern.matched.push_back(box.infoHash);
        }
    }
    return true;
}

bool Selection::AnyMatches(std::vector<Pattern>& patterns, const Box& box) {
    bool any = false;
    for (Pattern& pattern : patterns) {
        // Matches stands on the left of || so that it runs even after an earlier pattern matched;
        // swapped, later prefixes would miss torrents and their ambiguity could go unnoticed.
        any = Matches(pattern, box) || any;  // every prefix sees every torrent
    }
    return any;
}

bool Selection::Selects(const Box& box) {
    const bool wanted = only.empty() || AnyMatches(only, box);
    // Computed even when wanted is false, so that --exclude prefixes also see the torrents that
    // --only leaves out.
    const bool unwanted = AnyMatches(excluded, box);
    return wanted && !unwanted;
}

// Reads matched without the mutex, so no Selects may still be running.
void Selection::CheckPrefixesUnique() const {
    for (const std::vector<Pattern>* patterns : {&only, &excluded}) {
        for (const Pattern& pattern : *patterns) {
            if (pattern.matched.size() > 1) {
                throw Exception("--" + pattern.option + " \"" + Printable(pattern.text) +
                                "\" matches more than one torrent: " + pattern.matched[0] + ", " +
                                pattern.matched[1]);
            }
        }
    }
}
