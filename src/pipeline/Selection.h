#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/Box.h"
#include "pipeline/FolderPath.h"

// Which of the source's torrents a run moves, as --only and --exclude give them. A pattern is
// an info-hash, or a prefix of one of 8 or more hexadecimal digits (either case) that must hold
// one torrent alone; "label:NAME", a torrent with the label NAME ("label:" one without any);
// or "path:FOLDER", a torrent whose save path (as mapped) is FOLDER or inside it (see
// FolderPath.h). A torrent is moved when it matches some --only pattern (or none was given)
// and no --exclude pattern. Built on one thread; Selects may then run on several at once.
class Selection {
public:
    // Throws Exception "Invalid --<option> \"<pattern>\": <why>" for a malformed pattern.
    void Only(const std::string& pattern);
    void Exclude(const std::string& pattern);

    // Whether the torrent is moved. Records which torrents each hash prefix matched.
    bool Selects(const Box& box);

    // After every torrent went through Selects: throws Exception "--only \"<prefix>\" matches
    // more than one torrent: <hash>, <hash>" for a prefix that did.
    void CheckPrefixesUnique() const;

private:
    struct Pattern {
        std::string option;  // "only" or "exclude"
        std::string text;    // as given
        enum class Kind { Hash, Label, Path } kind;
        std::string value;  // lower-case digits, or the label
        std::optional<FolderPath> folder;
        std::vector<std::string> matched;  // distinct hashes a prefix matched, two at most
    };

    static Pattern Parse(const std::string& option, const std::string& text);
    bool Matches(Pattern& pattern, const Box& box);
    bool AnyMatches(std::vector<Pattern>& patterns, const Box& box);

    std::vector<Pattern> only;
    std::vector<Pattern> excluded;
    std::mutex mutex;  // guards every Pattern::matched
};
