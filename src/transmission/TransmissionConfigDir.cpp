/*
 * Recognises Transmission's state directories, lists the default places to look for them, and
 * creates the missing subdirectories before writing.
 */
#include "transmission/TransmissionConfigDir.h"

#include <string>

#include "common/Exception.h"
#include "common/Printable.h"
#include "io/PathKind.h"

namespace fs = boost::filesystem;

bool HasStateDirectories(const fs::path& dir) {
    return IsDirectory(dir / "torrents") && IsDirectory(dir / "resume");
}

bool HoldsTransmissionState(const fs::path& dir) {
    return HasStateDirectories(dir) || IsRegularFile(dir / "settings.json");
}

std::vector<fs::path> TransmissionDefaultDirs(const ClientEnvironment& environment) {
    std::vector<fs::path> dirs;
    // This directory is put first but does not replace the others, which are still listed after
    // it.
    if (!environment.Variable("TRANSMISSION_HOME").empty()) {
        dirs.emplace_back(environment.Variable("TRANSMISSION_HOME"));
    }
    std::string config = environment.Variable("XDG_CONFIG_HOME");
    std::string home = environment.Variable("HOME");
    // The account's home is asked for only when $HOME is empty. If both are empty and
    // $XDG_CONFIG_HOME is too, the two per-user directories are left out.
    home = home.empty() ? environment.AccountHome() : home;
    if (config.empty() && !home.empty()) {
        config = home + "/.config";
    }
    if (!config.empty()) {
        dirs.push_back(fs::path(config) / "transmission-daemon");
        dirs.push_back(fs::path(config) / "transmission");  // transmission-gtk, transmission-qt
    }
    dirs.emplace_back("/var/lib/transmission-daemon/.config/transmission-daemon");
    return dirs;
}

void PrepareTransmissionDir(const fs::path& dir, IFileStreamProvider& provider) {
    if (HasStateDirectories(dir)) {
        return;
    }
    // Having just one of "torrents" and "resume" is not enough: without "settings.json" such a
    // directory is rejected before anything is created.
    if (!IsRegularFile(dir / "settings.json")) {
        throw Exception("Bad Transmission configuration directory: \"" + Printable(dir.string()) +
                        "\": has no torrents/ and resume/, nor settings.json");
    }
    provider.CreateDirectories(dir / "torrents");
    provider.CreateDirectories(dir / "resume");
}
