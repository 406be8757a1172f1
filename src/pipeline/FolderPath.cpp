/*
 * Breaks absolute folder paths into a form and a list of names, so that matching compares whole
 * names and "/data" does not contain "/database". Of and Below both go through Parse, which keeps
 * the names as written. The constructor folds the folder's names for Windows forms, while Below
 * folds the other path's names only to compare them, so what it returns keeps its spelling.
 */
#include "pipeline/FolderPath.h"

#include <boost/locale/conversion.hpp>
#include <boost/locale/generator.hpp>
#include <locale>

namespace {

bool IsSeparator(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Case folding by Unicode's rules for UTF-8 text, whatever locale the program runs in; bytes
// that are not UTF-8 stay as they are.
std::string Folded(const std::string& name) {
    // Built once, on the first call, and shared by later ones; the initialisation of a local
    // static is thread-safe.
    static const std::locale utf8 = boost::locale::generator()("C.UTF-8");
    return boost::locale::fold_case(name, utf8);
}

// The names of text from offset start on, split at every separator, empty ones left out.
std::vector<std::string> Names(const std::string& text, std::size_t start, bool windows) {
    std::vector<std::string> names;
    std::size_t begin = start;
    // Runs one step past the last character so that the final name is closed too.
    for (std::size_t i = start; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i], windows)) {
            if (i > begin) {
                names.push_back(text.substr(begin, i - begin));
            }
            begin = i + 1;
        }
    }
    return names;
}

}  // namespace

std::optional<FolderPath::Parsed> FolderPath::Parse(const std::string& text) {
    // "C:" alone counts as the drive, but "C:data" has no separator after the colon and is no
    // absolute path.
    if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':' &&
        (text.size() == 2 || IsSeparator(text[2], true))) {
        return Parsed{Form::Drive, Names(text, 0, true)};  // the drive "C:" is the first name
    }
    // Must come before the POSIX test, which would also take "//server/share". A third separator
    // rules this form out, so "///data" is the POSIX folder "/data".
    if (text.size() >= 3 && IsSeparator(text[0], true) && IsSeparator(text[1], true) &&
        !IsSeparator(text[2], true)) {
        return Parsed{Form::Network, Names(text, 2, true)};
    }
    if (!text.empty() && text[0] == '/') {
        return Parsed{Form::Posix, Names(text, 1, false)};
    }
    return std::nullopt;
}

std::optional<FolderPath> FolderPath::Of(const std::string& text) {
    std::optional<Parsed> parsed = Parse(text);
    if (!parsed) {
        return std::nullopt;
    }
    return FolderPath(std::move(*parsed));
}

FolderPath::FolderPath(Parsed parsed) : form(parsed.form), names(std::move(parsed.names)) {
    if (form != Form::Posix) {
        for (std::string& name : names) {
            name = Folded(name);
        }
    }
}

std::optional<std::string> FolderPath::Below(const std::string& path) const {
    const std::optional<Parsed> parsed = Parse(path);
    // The length test also keeps the index into parsed->names in range below.
    if (!parsed || parsed->form != form || parsed->names.size() < names.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = parsed->names[i];
        // names[i] is already folded for Windows forms, so only the path's side is folded here.
        if (form == Form::Posix ? name != names[i] : Folded(name) != names[i]) {
            return std::nullopt;
        }
    }
    std::string rest;
    // For the folder "C:\Data", the path "c:/DATA/x/Y" leaves "x/Y"; the folder itself leaves "".
    for (std::size_t i = names.size(); i < parsed->names.size(); ++i) {
        rest += (rest.empty() ? "" : "/") + parsed->names[i];
    }
    return rest;
}

std::size_t FolderPath::Depth() const {
    // The drive is itself a name, so a Drive form has at least one and the subtraction cannot
    // wrap.
    return form == Form::Drive ? names.size() - 1 : names.size();
}

bool FolderPath::operator==(const FolderPath& other) const {
    return form == other.form && names == other.names;
}
