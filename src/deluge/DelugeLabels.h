#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <unordered_map>

class IFileStreamProvider;
class Reporter;

// Torrent id (as Deluge writes it) to label, from the Label plugin's "label.conf": a Deluge
// config file, i.e. a header object {"file": 1, "format": 1} followed by
// {"labels": {...}, "torrent_labels": {id: label}}.
using DelugeLabels = std::unordered_map<std::string, std::string>;

// The labels of configDir. A missing "label.conf" means no labels (the plugin may never have been
// enabled); one that cannot be read or is damaged too, after one line to report that says so
// ("Unable to read: <file>: <reason>; ..." or "<file>: <reason>; the torrents are moved without
// labels"). Never throws but for allocation failures.
DelugeLabels ReadDelugeLabels(const boost::filesystem::path& configDir,
                              IFileStreamProvider& fileStreamProvider, Reporter& report);
