#include "io/Leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "io/FileSteps.h"
#include "io/UniqueFd.h"

namespace fs = boost::filesystem;

namespace {

// Must stay the text that MigrationTransaction puts between a name and its stamp, or its leftovers
// are no longer recognised.
constexpr char kTemp[] = ".tmp.";

// The length is checked first, so callers may ask about positions beyond the end. A count of 0
// gives true, which is why StampOf asks for at least one character after the dot.
bool Digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) {
        return false;
    }
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// The length of the stamp ("20141027T153012" or "20141027T153012.045000") that text starts
// with, or 0.
std::size_t StampLength(const std::string& text) {
    // Eight digits, the 'T' at index 8 and six digits from index 9 make 15 characters.
    if (!Digits(text, 0, 8) || text.size() < 15 || text[8] != 'T' || !Digits(text, 9, 6)) {
        return 0;
    }
    // The fraction is a dot at 15 and exactly six digits, ending at 22. With a seventh digit, as
    // in "20141027T153012.0450001", it is no fraction: the length is 15 and the rest is left to be
    // judged as an attempt number.
    const bool fraction = text.size() >= 22 && text[15] == '.' && Digits(text, 16, 6) &&
                          (text.size() == 22 || text[22] == '.');
    return fraction ? 22 : 15;
}

// The stamp of "<name>.tmp.<stamp>" (and, when attempts, "<name>.tmp.<stamp>.<n>"), or "".
std::string StampOf(const std::string& name, bool attempts) {
    // The last ".tmp." counts, since the file's own name may contain one. At position 0 there
    // would be no name before it.
    const std::size_t at = name.rfind(kTemp);
    if (at == std::string::npos || at == 0) {
        return "";
    }
    const std::string rest = name.substr(at + std::strlen(kTemp));
    const std::size_t length = StampLength(rest);
    if (length == 0 || length == rest.size()) {
        return rest.substr(0, length);
    }
    // "a.tmp.20141027T153012.2" gives "20141027T153012" with attempts and "" without.
    const bool attempt = attempts && rest[length] == '.' && length + 1 < rest.size() &&
                         Digits(rest, length + 1, rest.size() - length - 1);
    return attempt ? rest.substr(0, length) : "";
}

// Strictly earlier: an entry changed at the very moment of the start is not taken for a leftover.
bool Before(const timespec& time, const timespec& limit) {
    return time.tv_sec < limit.tv_sec ||
           (time.tv_sec == limit.tv_sec && time.tv_nsec < limit.tv_nsec);
}

// What makes an entry attributable: its kind, an owner of the two, and its age.
struct Rule {
    uid_t owner;
    // A reference, so a Rule must not outlive the time passed to SweepLeftovers.
    const timespec& startedAt;

    bool Fits(const struct stat& status, bool directory) const {
        const bool kind = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
        return kind && (status.st_uid == geteuid() || status.st_uid == owner) &&
               Before(status.st_mtim, startedAt);
    }
};

// The directory name of parentFd opened, when it is an attributable directory; its status in
// status.
UniqueFd OpenAttributable(int parentFd, const std::string& name, const Rule& rule,
                          struct stat& status) {
    if (fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !rule.Fits(status, true)) {
        return UniqueFd();
    }
    UniqueFd dir(OpenDirectoryAt(parentFd, name.c_str()));
    struct stat opened;
    // The name may have come to mean another directory between the lookup and the open; comparing
    // inode numbers ties the status that was checked to the directory that was opened.
    if (!dir.Valid() || fstat(dir.Get(), &opened) != 0 || opened.st_ino != status.st_ino) {
        return UniqueFd();
    }
    return dir;
}

// A chain of new directories that did not appear yet (see CreateDirectories): directories
// inside directories, all attributable, no file anywhere. Whether the one open as dirFd is one;
// removes what is inside when remove.
bool SweepChain(int dirFd, const Rule& rule, bool remove, int depth) {
    for (const std::string& name : EntryNames(dirFd)) {
        struct stat status;
        const UniqueFd inner = OpenAttributable(dirFd, name, rule, status);
        // A file fails in OpenAttributable, which accepts directories only. Depth falls by one per
        // level, and at 0 a directory may exist but must be empty. Each level's owner becomes the
        // one accepted for the level below.
        if (depth == 0 || !inner.Valid() ||
            !SweepChain(inner.Get(), Rule{status.st_uid, rule.startedAt}, remove, depth - 1)) {
            return false;
        }
        // The call above has emptied inner by now; AT_REMOVEDIR removes empty directories only.
        if (remove) {
            unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        }
    }
    return true;
}

// The files of a stand-in, when all of them are attributable (or it is a chain of directories);
// removes them with it when remove. Returns the number of its files, or -1 when it is not one.
long SweepStandIn(int parentFd, const std::string& name, const Rule& rule, bool remove) {
    struct stat status;
    const UniqueFd standIn = OpenAttributable(parentFd, name, rule, status);
    if (!standIn.Valid()) {
        return -1;
    }
    const Rule inside{status.st_uid, rule.startedAt};
    const std::vector<std::string> files = EntryNames(standIn.Get());
    bool directories = false;
    for (const std::string& file : files) {
        struct stat fileStatus;
        // The kind asked for is the entry's own, so files and directories both pass here, while a
        // symbolic link or a FIFO is neither and fails.
        if (fstatat(standIn.Get(), file.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
            !inside.Fits(fileStatus, S_ISDIR(fileStatus.st_mode))) {
            return -1;
        }
        directories = directories || S_ISDIR(fileStatus.st_mode);
    }
    if (directories) {
        constexpr int kDeepest = 8;
        // The first pass removes nothing: a foreign entry deep in the chain would otherwise be met
        // after its neighbours were gone. A mixture of files and directories is refused here as
        // well.
        if (!SweepChain(standIn.Get(), inside, false, kDeepest)) {
            return -1;
        }
        if (remove) {
            SweepChain(standIn.Get(), inside, true, kDeepest);
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        }
        return 0;
    }
    if (!remove) {
        return static_cast<long>(files.size());
    }
    long removed = 0;
    for (const std::string& file : files) {
        removed += unlinkat(standIn.Get(), file.c_str(), 0) == 0 ? 1 : 0;
    }
    // Fails, and so keeps the directory, when a file in it could not be removed.
    unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
    return removed;
}

void SweepFiles(int dirFd, const fs::path& dir, const Rule& rule, const std::string& ownStamp,
                bool remove, LeftoverSweep& sweep) {
    for (const std::string& name : EntryNames(dirFd)) {
        const std::string stamp = StampOf(name, true);
        struct stat status;
        if (stamp.empty() || stamp == ownStamp ||
            fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !rule.Fits(status, false)) {
            continue;
        }
        // When removing, a file that could not be unlinked is not reported.
        if (!remove || unlinkat(dirFd, name.c_str(), 0) == 0) {
            sweep.found.push_back(dir / name);
            ++sweep.files;
        }
    }
}

void SweepStandIns(const fs::path& dir, const Rule& rule, const std::string& ownStamp, bool remove,
                   LeftoverSweep& sweep) {
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    const UniqueFd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.Valid()) {
        return;
    }
    const std::string prefix = dir.filename().string() + kTemp;
    for (const std::string& name : EntryNames(parentFd.Get())) {
        const std::string stamp = StampOf(name, false);
        // StampOf looks at the last ".tmp." only, so "state.tmp.x.tmp.20141027T153012" has both
        // the prefix and a stamp; the length refuses it for dir "state", as 10 + 15 is not 31.
        if (name.compare(0, prefix.size(), prefix) != 0 || stamp.empty() || stamp == ownStamp ||
            name.size() != prefix.size() + stamp.size()) {
            continue;
        }
        const long files = SweepStandIn(parentFd.Get(), name, rule, remove);
        if (files >= 0) {
            sweep.found.push_back(parent / name);
            sweep.files += static_cast<std::size_t>(files);
        }
    }
}

}  // namespace

void SweepLeftovers(const fs::path& dir, const std::string& ownStamp, const timespec& startedAt,
                    bool remove, LeftoverSweep& sweep) {
    const UniqueFd dirFd(OpenDirectoryAt(AT_FDCWD, dir.c_str()));
    struct stat status;
    if (!dirFd.Valid() || fstat(dirFd.Get(), &status) != 0) {
        return;
    }
    const Rule rule{status.st_uid, startedAt};
    SweepFiles(dirFd.Get(), dir, rule, ownStamp, remove, sweep);
    SweepStandIns(dir, rule, ownStamp, remove, sweep);
}
