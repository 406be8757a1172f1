/*
 * Parses each rule into a FROM folder and a TO string, then rewrites a path by the deepest FROM
 * that holds it.
 */
#include "pipeline/PathMap.h"

#include "common/Exception.h"
#include "common/Printable.h"

void PathMap::Add(const std::string& rule) {
    const auto invalid = [&rule](const std::string& why) {
        return Exception("Invalid --map-path \"" + Printable(rule) + "\": " + why);
    };
    // TO may hold further '=' signs, FROM cannot: "/a=/b=c" maps /a to "/b=c".
    const std::size_t equals = rule.find('=');
    if (equals == std::string::npos) {
        throw invalid("not FROM=TO");
    }
    std::optional<FolderPath> from = FolderPath::Of(rule.substr(0, equals));
    if (!from) {
        throw invalid("FROM must be an absolute path (/..., C:\\... or \\\\server\\share)");
    }
    std::string to = rule.substr(equals + 1);
    if (to.empty() || to[0] != '/') {
        throw invalid("TO must be an absolute path");
    }
    // Map adds the joining '/' itself, so "/srv/" is stored as "/srv"; the size test keeps "/"
    // from becoming empty.
    while (to.size() > 1 && to.back() == '/') {
        to.pop_back();
    }
    for (const Rule& other : rules) {
        if (other.from == *from) {
            throw invalid("its FROM is mapped already");
        }
    }
    rules.push_back(Rule{std::move(*from), std::move(to)});
}

std::optional<PathMap::Mapped> PathMap::Map(const std::string& path) const {
    const Rule* best = nullptr;
    std::string rest;
    for (const Rule& rule : rules) {
        // With /a=/x and /a/b=/y, the path /a/b/c becomes /y/c in either order of the rules.
        if (best != nullptr && rule.from.Depth() <= best->from.Depth()) {
            continue;
        }
        std::optional<std::string> below = rule.from.Below(path);
        if (below) {
            best = &rule;
            rest = std::move(*below);
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    // No joint when the path is FROM itself, or when TO is "/", which would give "//c".
    const std::string joint = rest.empty() || best->to == "/" ? "" : "/";
    return Mapped{best->to + joint + rest, best->from.IsWindows()};
}
