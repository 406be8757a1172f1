#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ClientEnvironment.h"

// What makes a directory an rTorrent session (see SessionFormat.h), and where the current user's
// is.

// The info-hash (40 upper-case hexadecimal digits) of a session file name "<HASH>.torrent", or
// nothing for any other name: rtorrent ignores lower-case names.
std::optional<std::string> SessionTorrentHash(std::string_view fileName);

// The name of a torrent's session files without their suffix: its info-hash (40 hexadecimal
// digits, either case) in upper case.
std::string SessionFileStem(std::string infoHash);

// The info-hashes of every "<HASH>.torrent" in dir, in ascending order. Throws Exception
// "Unable to list directory: \"<dir>\"".
std::vector<std::string> ListSessionTorrents(const boost::filesystem::path& dir);

// Whether dir holds a torrent of a session: a "<HASH>.torrent" with its "<HASH>.torrent.rtorrent".
// Never throws but std::bad_alloc.
bool IsSessionDir(const boost::filesystem::path& dir);

// Whether torrents may be written into dir: a session, or a directory that holds nothing but
// what rtorrent leaves in a session without torrents (its lock and input history), or nothing.
// Never throws but std::bad_alloc.
bool TakesSessionDir(const boost::filesystem::path& dir);

// The session directory an rtorrent.rc names: the value of its last "session.path.set = DIR" (or
// the older "session = DIR"), quotes removed and a leading "~/" taken as home; nothing when it
// names none, or only through a command ("(cat, ...)"), which is not evaluated here. Pure.
std::optional<boost::filesystem::path> RcSessionPath(std::string_view rcText,
                                                     const boost::filesystem::path& home);

// The session directories of a user whose rtorrent runs in environment: the one
// $HOME/.rtorrent.rc names (rtorrent 0.9.8 reads that rc, and takes "~" as $HOME; without a
// HOME, the account's home), else ~/.session and ~/.rtorrent/session; none without a home.
// Reads the rc file from the disk. Never throws but std::bad_alloc.
std::vector<boost::filesystem::path> SessionDefaultDirs(const ClientEnvironment& environment);
