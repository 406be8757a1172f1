#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

// A torrent client process that uses a directory.
struct RunningClient {
    std::string name;  // "transmission-daemon", "deluged", "qbittorrent-nox", ...
    int pid;
};

// The running processes of the known clients (transmission-daemon, transmission-gtk,
// transmission-qt, deluged, deluge-gtk, deluge, qbittorrent, qbittorrent-nox, by their
// /proc/<pid>/comm) whose configuration directory is one of dirs, inside one or holds one. A
// process's directory is the one on its command line (-g/--config-dir, -c/--config,
// --profile), else its TRANSMISSION_HOME (Transmission), else its user's default under
// $XDG_CONFIG_HOME or ~/.config (qBittorrent: and $XDG_DATA_HOME or ~/.local/share), all read from
// /proc. A process whose directory cannot be told (its environment cannot be read, say) counts
// as using every directory. dirs must be absolute. Zombies, processes on their way out (no
// command line left) and this process are left out. rtorrent, whose session directory no command
// line names, is found by the lock it holds in one of dirs while it runs (see IsHeld). In
// ascending PID order. Never throws but
// std::bad_alloc.
std::vector<RunningClient> FindRunningClients(const std::vector<boost::filesystem::path>& dirs);
