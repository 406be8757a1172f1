#include "app/RunningClients.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <map>
#include <optional>

#include "store/ClientRegistry.h"
#include "store/CurrentEnvironment.h"

namespace fs = boost::filesystem;

namespace {

// A process of one of the registry's clients.
struct KnownProcess {
    const ClientEntry* client;
    const std::string* program;  // its name in the client's entry
};

// The kernel keeps the first 15 bytes of a program's name in comm.
constexpr std::size_t kCommLength = 15;

// The whole of a /proc file, or nothing when it cannot be read (the process may end meanwhile,
// which makes a read fail with ESRCH).
std::optional<std::string> ReadWhole(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t count;
    // Files in /proc report no useful size, so the text is read until read returns 0.
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    // count still holds the last result of read: 0 at the end, negative on failure, when the
    // partial text is dropped. An empty file gives an empty string, which DirectoriesOf tells
    // apart from nothing.
    if (count < 0) {
        return std::nullopt;
    }
    return text;
}

// Splits the NUL-separated text of cmdline and environ. A NUL at the very end opens no further
// part, while empty parts in between are kept, so that an empty argument does not shift the ones
// after it.
std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<KnownProcess> Known(const fs::path& proc) {
    std::optional<std::string> comm = ReadWhole(proc / "comm");
    if (!comm) {
        return std::nullopt;
    }
    if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    for (const ClientEntry& client : Clients()) {
        for (const std::string& program : client.programs) {
            if (*comm == program.substr(0, kCommLength)) {
                return KnownProcess{&client, &program};
            }
        }
    }
    return std::nullopt;
}

// The state letter after the command name in /proc/<pid>/stat: 'Z' for a zombie.
bool IsGone(const fs::path& proc) {
    const std::optional<std::string> stat = ReadWhole(proc / "stat");
    if (!stat) {
        return true;
    }
    // The command name stands in parentheses and may contain ')' itself, so the last one is taken.
    // In "12 (deluged) S 1" the state letter is two places after it. Text too short to hold one
    // counts as gone.
    const std::size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' ||
           (*stat)[close + 2] == 'X';
}

// The value of an option given as "-g dir", "-gdir", "--config-dir dir" or "--config-dir=dir".
std::optional<std::string> OptionValue(const std::vector<std::string>& args,
                                       const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (const std::string& name : names) {
            // The first match on the command line wins. An option that ends the line without a
            // value falls through to the joined form, which it cannot match either, since that
            // needs at least one byte after the name.
            if (args[i] == name && i + 1 < args.size()) {
                return args[i + 1];
            }
            // Length tells the two styles apart: "-g/x" gives "/x" and "--config-dir=/x" gives
            // "/x" as well. Names in OptionNames must therefore be two characters long exactly
            // when they are short options.
            const bool isLong = name.size() > 2;
            const std::string joined = isLong ? name + "=" : name;
            if (args[i].size() > joined.size() && args[i].compare(0, joined.size(), joined) == 0) {
                return args[i].substr(joined.size());
            }
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> Environment(const std::string& text) {
    std::map<std::string, std::string> variables;
    for (const std::string& entry : SplitNul(text)) {
        // Split at the first '=', so a value may contain more of them. emplace keeps the first
        // entry when a name occurs twice.
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
    return variables;
}

// The environment of another process, as its /proc directory shows it. A HOME it does not have is
// its user's home, as its programs would take it.
class ProcessEnvironment : public ClientEnvironment {
public:
    ProcessEnvironment(const fs::path& proc, const std::string& environ)
        : variables(Environment(environ)), accountHome(OwnersHome(proc)) {}

    std::string Variable(const char* name) const override {
        const auto found = variables.find(name);
        const std::string value = found == variables.end() ? "" : found->second;
        return value.empty() && std::string(name) == "HOME" ? accountHome : value;
    }

    std::string AccountHome() const override { return accountHome; }

private:
    // The home directory of the process's owner in the password database.
    static std::string OwnersHome(const fs::path& proc) {
        struct stat status;
        return stat(proc.c_str(), &status) == 0 ? HomeOfUser(status.st_uid) : "";
    }

    std::map<std::string, std::string> variables;
    std::string accountHome;
};

// The directories the process uses, or nothing when they cannot be told.
std::optional<std::vector<fs::path>> DirectoriesOf(const fs::path& proc,
                                                   const KnownProcess& known) {
    const std::optional<std::string> cmdline = ReadWhole(proc / "cmdline");
    if (!cmdline) {
        return std::nullopt;
    }
    if (cmdline->empty()) {
        return std::vector<fs::path>{};  // exiting, its memory gone: it writes nothing any more
    }
    const std::optional<std::string> given =
        OptionValue(SplitNul(*cmdline), known.client->dirOptions);
    if (given) {
        return std::vector<fs::path>{*given};
    }
    const std::optional<std::string> environ = ReadWhole(proc / "environ");
    if (!environ) {
        return std::nullopt;
    }
    std::vector<fs::path> dirs =
        known.client->makeStore()->DefaultDirs(ProcessEnvironment(proc, *environ));
    if (dirs.empty()) {
        return std::nullopt;
    }
    return dirs;
}

// dir as the process sees it from its working directory, symbolic links resolved where it
// exists.
fs::path Absolute(const fs::path& dir, const fs::path& proc) {
    boost::system::error_code error;
    fs::path absolute = dir;
    if (dir.is_relative()) {
        // A relative path means something only from the working directory of that process, not
        // from ours. If that cannot be read, the empty path returned makes Uses answer true.
        const fs::path cwd = fs::read_symlink(proc / "cwd", error);
        if (error) {
            return fs::path();
        }
        absolute = cwd / dir;
    }
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    // When links cannot be resolved, removing "." and ".." textually still leaves a path that
    // Overlap can compare.
    return error ? absolute.lexically_normal() : canonical;
}

// Whether one of a and b is the other or lies inside it, element by element.
bool Overlap(const fs::path& a, const fs::path& b) {
    auto ai = a.begin();
    auto bi = b.begin();
    // Stops at the end of the shorter path: "/a/b" overlaps "/a" and "/a/b/c" but not "/a/bc",
    // which a comparison of string prefixes would let through. Both paths must be absolute and
    // normalised.
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        if (*ai != *bi) {
            return false;
        }
    }
    return true;
}

// An empty list from DirectoriesOf means no use, whereas no list means unknown and counts as use
// while the process is alive.
bool Uses(const fs::path& proc, const KnownProcess& known, const std::vector<fs::path>& dirs) {
    const std::optional<std::vector<fs::path>> used = DirectoriesOf(proc, known);
    if (!used) {
        return !IsGone(proc);  // one that ended while it was looked at uses nothing
    }
    for (const fs::path& dir : *used) {
        const fs::path absolute = Absolute(dir, proc);
        if (absolute.empty()) {
            return true;
        }
        for (const fs::path& wanted : dirs) {
            if (Overlap(absolute, wanted)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<RunningClient> FindRunningClients(const std::vector<fs::path>& dirs) {
    std::vector<RunningClient> found;
    boost::system::error_code error;
    const int self = static_cast<int>(getpid());
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int pid = std::atoi(name.c_str());
        const std::optional<KnownProcess> known = pid == self ? std::nullopt : Known(entry->path());
        if (known && !IsGone(entry->path()) && Uses(entry->path(), *known, dirs)) {
            found.push_back(RunningClient{*known->program, pid});
        }
    }
    // A client that names its directory on no command line (rtorrent) is told by its lock there.
    for (const fs::path& dir : dirs) {
        for (const ClientEntry& client : Clients()) {
            const std::optional<DirectoryHolder> holder = client.makeStore()->HolderOf(dir);
            if (holder && std::none_of(found.begin(), found.end(), [&](const RunningClient& seen) {
                    return seen.pid == holder->pid;
                })) {
                found.push_back(RunningClient{holder->name, holder->pid});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const RunningClient& a, const RunningClient& b) { return a.pid < b.pid; });
    return found;
}
