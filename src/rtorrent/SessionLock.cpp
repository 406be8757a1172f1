/*
 * Reads rtorrent's session lock and judges whether its owner may still be running, leaning towards
 * "held" wherever that cannot be settled.
 */
#include "rtorrent/SessionLock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

#include "rtorrent/SessionFormat.h"

std::optional<SessionLock> ParseSessionLock(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // The last ":+" splits the text, so "a:+b:+7" gives host "a:+b" and pid 7.
    const std::size_t separator = text.rfind(":+");
    if (separator == std::string_view::npos || separator == 0) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(separator + 2);
    // At most nine digits keep the value below INT_MAX, so std::stoi cannot throw.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    SessionLock lock;
    lock.host = std::string(text.substr(0, separator));
    lock.pid = std::stoi(std::string(digits));
    return lock.pid > 0 ? std::optional<SessionLock>(lock) : std::nullopt;
}

std::optional<SessionLock> ReadSessionLock(const boost::filesystem::path& sessionDir) {
    std::ifstream file((sessionDir / std::string(kLockFile)).string(), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string text(std::istreambuf_iterator<char>(file), {});
    return ParseSessionLock(text);
}

bool IsHeld(const SessionLock& lock) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || lock.host != host) {
        return true;
    }
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    return kill(lock.pid, 0) == 0 || errno == EPERM;
}
