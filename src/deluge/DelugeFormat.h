#pragma once

#include <boost/filesystem/path.hpp>
#include <string_view>

// The names of the files a Deluge configuration directory keeps its torrents and the Label
// plugin's data in, relative to the directory ("state/torrents.state"), and the suffix of the
// copies Deluge keeps of its state files and reads when a main file is missing or unreadable.
inline constexpr char kDelugeStateDir[] = "state";
inline constexpr char kDelugeStateFile[] = "torrents.state";
inline constexpr char kDelugeFastResumeFile[] = "torrents.fastresume";
inline constexpr char kDelugeBackupSuffix[] = ".bak";
inline constexpr char kDelugeLabelConf[] = "label.conf";
inline constexpr char kDelugeCoreConf[] = "core.conf";

// The copy Deluge keeps of a state file: "<file>.bak".
inline boost::filesystem::path DelugeBackupOf(boost::filesystem::path file) {
    file += kDelugeBackupSuffix;
    return file;
}

// The protocol "torrents.state" was pickled with: Deluge 2.x (Python 3) writes 2, which begins
// with the PROTO opcode 0x80 and the number; Deluge 1.x (Python 2) wrote protocol 0, which has no
// header (reported as 0).
inline int StatePickleProtocol(std::string_view bytes) {
    const bool hasHeader = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x80;
    return hasHeader ? static_cast<unsigned char>(bytes[1]) : 0;
}
