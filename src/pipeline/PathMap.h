#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/FolderPath.h"

// The folders of one machine mapped to those of another, as --map-path FROM=TO gives them. A
// path inside FROM (whole names; a Windows FROM matches either separator and any letter case,
// see FolderPath.h) becomes TO followed by the rest of the path, joined with '/'. Of the rules
// that hold a path the one with the longest FROM applies; a path no rule holds stays as it is.
// Built on one thread, then read from any number at once.
class PathMap {
public:
    struct Mapped {
        std::string path;
        bool fromWindows = false;  // the rule's FROM was a Windows folder
    };

    // Adds the rule "FROM=TO": FROM ends at the first '=', TO is an absolute POSIX path (a
    // trailing '/' is dropped). Throws Exception "Invalid --map-path \"<rule>\": <why>" when
    // there is no '=', when FROM or TO is not absolute, or when FROM was mapped already.
    void Add(const std::string& rule);

    bool Empty() const { return rules.empty(); }

    // path rewritten by the rule that applies, or nothing when none does.
    std::optional<Mapped> Map(const std::string& path) const;

private:
    struct Rule {
        FolderPath from;
        std::string to;
    };

    std::vector<Rule> rules;
};
