#pragma once

#include <boost/filesystem/path.hpp>

// The names of the files a Deluge 2 configuration directory keeps its torrents and the Label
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
