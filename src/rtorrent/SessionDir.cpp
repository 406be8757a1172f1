/*
 * Recognises session files by name, lists them, and works out from the user's rc file where the
 * session is. SessionTorrentHash is the one test for torrent names, shared by the listing and by
 * IsSessionDir, on which TakesSessionDir builds. SessionDefaultDirs reads the rc file and leaves
 * its parsing to RcSessionPath, which works on text alone. Directories are walked with error
 * codes, so each function decides for itself what a failed listing means.
 */
#include "rtorrent/SessionDir.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iterator>

#include "common/Exception.h"
#include "io/PathKind.h"
#include "rtorrent/SessionFormat.h"

namespace fs = boost::filesystem;

namespace {

bool IsUpperHex(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// Dropping the carriage return too keeps it out of a path taken from a file with CRLF line ends.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of "key = value" when the line sets key, else nothing.
std::optional<std::string_view> Setting(std::string_view line, std::string_view key) {
    line = Trimmed(line);
    // A matching prefix is not enough, hence the check for "=" below: for the key "session", the
    // line "session.path.set = x" leaves ".path.set = x" and is rejected. A line starting with "#"
    // matches no key.
    if (line.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    const std::string_view rest = Trimmed(line.substr(key.size()));
    if (rest.empty() || rest.front() != '=') {
        return std::nullopt;
    }
    return Trimmed(rest.substr(1));
}

}  // namespace

std::optional<std::string> SessionTorrentHash(std::string_view fileName) {
    // The length is compared first, since substr(40) throws on a shorter name.
    if (fileName.size() != 40 + kTorrentSuffix.size() || fileName.substr(40) != kTorrentSuffix ||
        !IsUpperHex(fileName.substr(0, 40))) {
        return std::nullopt;
    }
    return std::string(fileName.substr(0, 40));
}

std::string SessionFileStem(std::string infoHash) {
    // Changes only a to f, independent of the locale.
    std::transform(infoHash.begin(), infoHash.end(), infoHash.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return infoHash;
}

std::vector<std::string> ListSessionTorrents(const fs::path& dir) {
    boost::system::error_code error;
    std::vector<std::string> hashes;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (std::optional<std::string> hash = SessionTorrentHash(it->path().filename().string())) {
            hashes.push_back(std::move(*hash));
        }
    }
    // A failure to open the directory and one in the middle of the walk both end the loop and
    // arrive here, so a partial list is never returned.
    if (error) {
        throw Exception("Unable to list directory: \"" + dir.string() + "\"");
    }
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

bool IsSessionDir(const fs::path& dir) {
    boost::system::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::optional<std::string> hash = SessionTorrentHash(it->path().filename().string());
        // One complete pair is enough, and the walk stops there. A directory that cannot be listed
        // ends the loop and gives false.
        if (hash && IsRegularFile(dir / (*hash + std::string(kStateSuffix)))) {
            return true;
        }
    }
    return false;
}

bool TakesSessionDir(const fs::path& dir) {
    // Answers two cases at once: false for what is not a directory, true for a session. Only a
    // directory without a complete torrent goes on to the name check.
    if (!IsDirectory(dir) || IsSessionDir(dir)) {
        return IsDirectory(dir);
    }
    boost::system::error_code error;
    fs::directory_iterator it(dir, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name != kLockFile && name != kInputHistoryFile) {
            return false;
        }
    }
    // An empty directory gets here without an error and is accepted; one whose listing failed is
    // refused, as its contents are unknown.
    return !error;
}

std::optional<fs::path> RcSessionPath(std::string_view rcText, const fs::path& home) {
    std::optional<std::string_view> found;
    while (!rcText.empty()) {
        const std::size_t end = rcText.find('\n');
        const std::string_view line = rcText.substr(0, end);
        // The last line may lack a newline; the text is then emptied to end the loop.
        rcText = end == std::string_view::npos ? std::string_view() : rcText.substr(end + 1);
        for (const std::string_view key : {"session.path.set", "session"}) {
            if (const std::optional<std::string_view> value = Setting(line, key)) {
                // Overwrites an earlier match, so the last setting wins, whichever of the two keys
                // it uses.
                found = value;
            }
        }
    }
    if (!found) {
        return std::nullopt;
    }
    std::string_view value = *found;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    // Runs after the quotes are removed, so a quoted empty value is refused too, as is a quote
    // left inside, for example from an unclosed string.
    if (value.empty() || value.front() == '(' || value.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    if (value == "~" || value.substr(0, 2) == "~/") {
        // "~/rt" gives home / "rt". The min keeps substr in range for a bare "~", which has one
        // character.
        return home / std::string(value.substr(std::min<std::size_t>(2, value.size())));
    }
    return fs::path(std::string(value));
}

std::vector<fs::path> SessionDefaultDirs(const ClientEnvironment& environment) {
    std::string home = environment.Variable("HOME");
    home = home.empty() ? environment.AccountHome() : home;
    if (home.empty()) {
        return {};
    }
    std::ifstream rc((fs::path(home) / ".rtorrent.rc").string(), std::ios::binary);
    // A missing or unreadable rc file gives empty text, which names no session, so the two usual
    // places are returned.
    const std::string text(std::istreambuf_iterator<char>(rc), {});
    if (const std::optional<fs::path> named = RcSessionPath(text, home)) {
        return {*named};
    }
    return {fs::path(home) / ".session", fs::path(home) / ".rtorrent" / "session"};
}
