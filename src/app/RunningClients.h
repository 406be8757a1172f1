#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

// A torrent client process that uses a directory.
struct RunningClient {
    std::string name;  // "transmission-daemon", "deluged", "qbittorrent-nox", ...
    int pid;
};

// The running processes of the registry's clients (their programs, by /proc/<pid>/comm) whose
// configuration directory is one of dirs, inside one or holds one. A process's directory is the
// one given to it by one of its client's options (ClientEntry::dirOptions), else every one of its
// client's default directories (ITorrentStateStore::DefaultDirs) in its environment, all read
// from /proc; a HOME it lacks is its user's home. A process whose directory cannot be told (its
// environment cannot be read, or gives no default directory) counts as using every directory.
// dirs must be absolute. Zombies, processes on their way out (no command line left) and this
// process are left out. Beside them, the processes that hold one of dirs by a lock of their
// client's own there (ITorrentStateStore::HolderOf). In ascending PID order. Main thread only.
// Never throws but std::bad_alloc.
std::vector<RunningClient> FindRunningClients(const std::vector<boost::filesystem::path>& dirs);
