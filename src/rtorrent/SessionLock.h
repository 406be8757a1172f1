#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <string>
#include <string_view>

// The lock rtorrent holds on its session directory while it runs: "rtorrent.lock", holding
// "host:+pid" (e.g. "vm:+28242"). rtorrent removes it when it exits; it takes over a lock of its
// own host whose process is gone, and refuses to start on a lock of another host.
struct SessionLock {
    std::string host;
    int pid = 0;
};

// The lock in text, or nothing when text is not "host:+pid". Pure.
std::optional<SessionLock> ParseSessionLock(std::string_view text);

// The lock of sessionDir, or nothing when there is none that parses (a session without a lock,
// or not a session at all). Never throws but std::bad_alloc.
std::optional<SessionLock> ReadSessionLock(const boost::filesystem::path& sessionDir);

// Whether the lock may be held by a running rtorrent: one of another host (which cannot be told
// from here, and rtorrent itself refuses it), or one of this host (gethostname) whose process
// exists. Never throws but std::bad_alloc.
bool IsHeld(const SessionLock& lock);
