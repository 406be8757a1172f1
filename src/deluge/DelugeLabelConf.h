#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <string_view>

// Deluge's configuration files as a target writes them: "label.conf" of the Label plugin and
// "core.conf", each in Deluge's format of two JSON objects one after the other, a header
// {"file": 1, "format": 1} and the data. Pure functions; they throw only where said.

struct DelugeConfigFile {
    Json::Value header;
    Json::Value data;  // an object
};

// The two objects of text. Throws Exception "not valid JSON at offset N" or "not a header and a
// data object".
DelugeConfigFile ParseDelugeConfig(const std::string& text);

// The file's text as Deluge writes it: both objects indented by four spaces, keys sorted, text
// as UTF-8. A header that is null becomes Deluge's {"file": 1, "format": 1}.
std::string FormatDelugeConfig(const DelugeConfigFile& file);

// The Label plugin's id for a label: ASCII letters in lower case, as the plugin makes every id it
// creates ("Linux" is the "linux" a Deluge user would have made), the rest as it is. The plugin
// takes only [a-z0-9_.-] when it creates a label but shows and applies any id it loads, so
// "beta gamma" and "名前" stay readable rather than become underscores. Empty for an empty label
// and for one that is not UTF-8, which Deluge's JSON reader would refuse with the whole file.
std::string DelugeLabelId(std::string_view label);

// Adds torrentLabels (torrent id -> label id) to label.conf's data: each label id not in
// "labels" with the plugin's 16 default options (so that it changes nothing on its torrents),
// each torrent into "torrent_labels" (a torrent there already gets the new label). Existing
// labels and their options stay as they are. Throws Exception when "labels" or
// "torrent_labels" is there but not an object.
void MergeLabels(Json::Value& data, const std::map<std::string, std::string>& torrentLabels);

// Adds "Label" to core.conf's "enabled_plugins", keeping every other key; false when it was
// there already. Throws Exception when "enabled_plugins" is there but not a list.
bool EnableLabelPlugin(Json::Value& data);
