/*
 * Finds and readies the directory that holds Transmission's state. The search builds a list of
 * places from the environment and takes the first that passes HoldsTransmissionState.
 * HasStateDirectories is the stricter test, and PrepareTransmissionDir turns a directory that
 * passes only the looser one into one that passes both.
 */
#include "transmission/TransmissionConfigDir.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "common/Environment.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "io/PathKind.h"

namespace fs = boost::filesystem;

namespace {

// $HOME wins over the password database, and the result is "" when neither gives a directory.
// getpwuid returns static storage, so its text is copied at once.
std::string HomeDirectory() {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        const passwd* user = getpwuid(getuid());
        if (user != nullptr && user->pw_dir != nullptr) {
            home = user->pw_dir;
        }
    }
    return home;
}

std::vector<fs::path> Candidates() {
    std::vector<fs::path> candidates;
    // The order here is the order of preference. A variable set to "" counts as unset.
    if (!EnvironmentValue("TRANSMISSION_HOME").empty()) {
        candidates.emplace_back(EnvironmentValue("TRANSMISSION_HOME"));
    }
    std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (config.empty() && !HomeDirectory().empty()) {
        // With HOME=/root and no XDG_CONFIG_HOME the candidate is
        // "/root/.config/transmission-daemon".
        config = HomeDirectory() + "/.config";
    }
    if (!config.empty()) {
        candidates.push_back(fs::path(config) / "transmission-daemon");
    }
    candidates.emplace_back("/transmission");
    candidates.emplace_back("/var/lib/transmission-daemon/.config/transmission-daemon");
    return candidates;
}

}  // namespace

bool HasStateDirectories(const fs::path& dir) {
    return IsDirectory(dir / "torrents") && IsDirectory(dir / "resume");
}

bool HoldsTransmissionState(const fs::path& dir) {
    return HasStateDirectories(dir) || IsRegularFile(dir / "settings.json");
}

fs::path FindTransmissionConfigDir() {
    for (const fs::path& dir : Candidates()) {
        if (HoldsTransmissionState(dir)) {
            return dir;
        }
    }
    return fs::path();
}

void PrepareTransmissionDir(const fs::path& dir, IFileStreamProvider& provider) {
    if (HasStateDirectories(dir)) {
        return;
    }
    if (!IsRegularFile(dir / "settings.json")) {
        throw Exception("Bad Transmission configuration directory: \"" + Printable(dir.string()) +
                        "\": has no torrents/ and resume/, nor settings.json");
    }
    // Also reached when just one of the two exists, so both are asked for.
    provider.CreateDirectories(dir / "torrents");
    provider.CreateDirectories(dir / "resume");
}
