/*
 * Parses, edits and formats Deluge configuration text as a pair of JSON values. MergeLabels and
 * EnableLabelPlugin change the data object in place between ParseDelugeConfig and
 * FormatDelugeConfig, so keys they do not touch are carried over. MergeLabels takes label ids as
 * they are; lower-casing is left to DelugeLabelId, which has to run beforehand.
 */
#include "deluge/DelugeLabelConf.h"

#include <json/writer.h>

#include <memory>
#include <sstream>
#include <vector>

#include "codec/JsonText.h"
#include "codec/PickleWriter.h"
#include "common/Exception.h"

namespace {

const char kLabelPlugin[] = "Label";

// The Label plugin's options of a new label (its OPTIONS_DEFAULTS): nothing applied.
Json::Value DefaultLabelOptions() {
    // 9 flags, 4 limits and 3 further entries make up the 16 options.
    Json::Value options(Json::objectValue);
    for (const char* flag :
         {"apply_max", "prioritize_first_last", "apply_queue", "is_auto_managed", "stop_at_ratio",
          "remove_at_ratio", "apply_move_completed", "move_completed", "auto_add"}) {
        options[flag] = false;
    }
    for (const char* limit :
         {"max_download_speed", "max_upload_speed", "max_connections", "max_upload_slots"}) {
        options[limit] = -1;
    }
    options["stop_ratio"] = 2.0;
    options["move_completed_path"] = "";
    options["auto_add_trackers"] = Json::Value(Json::arrayValue);
    return options;
}

// The member key of data, made an object when it is missing.
Json::Value& ObjectMember(Json::Value& data, const char* key) {
    // Indexing inserts a null member when key is absent, so a missing key and an explicit null are
    // treated alike. data itself must be an object or null.
    Json::Value& member = data[key];
    if (member.isNull()) {
        member = Json::Value(Json::objectValue);
    } else if (!member.isObject()) {
        throw Exception(std::string("\"") + key + "\" is not an object");
    }
    return member;
}

}  // namespace

DelugeConfigFile ParseDelugeConfig(const std::string& text) {
    const std::vector<Json::Value> documents = DecodeJsonSequence(text);
    if (documents.size() != 2 || !documents[1].isObject()) {
        throw Exception("not a header and a data object");
    }
    return {documents[0], documents[1]};
}

std::string FormatDelugeConfig(const DelugeConfigFile& file) {
    Json::Value header = file.header;
    if (header.isNull()) {
        // Indexing a null value turns it into an object, so the copy needs no other setup;
        // file.header stays null.
        header["file"] = 1;
        header["format"] = 1;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "    ";
    builder["emitUTF8"] = true;
    builder["enableYAMLCompatibility"] = true;  // "key": value, as Python's json writes it
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream text;
    writer->write(header, &text);
    writer->write(file.data, &text);
    return text.str();
}

std::string DelugeLabelId(std::string_view label) {
    if (!PickleWriter::IsStr(label)) {
        return {};
    }
    std::string id(label);
    for (char& c : id) {
        // The bytes of multi-byte UTF-8 characters are 0x80 or above, so this range never touches
        // them.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return id;
}

void MergeLabels(Json::Value& data, const std::map<std::string, std::string>& torrentLabels) {
    // Both members are checked before a label is added. The first reference survives the insertion
    // of the second member because jsoncpp keeps members in a std::map.
    Json::Value& labels = ObjectMember(data, "labels");
    Json::Value& assigned = ObjectMember(data, "torrent_labels");
    for (const auto& [torrentId, labelId] : torrentLabels) {
        if (!labels.isMember(labelId)) {
            labels[labelId] = DefaultLabelOptions();
        }
        assigned[torrentId] = labelId;
    }
}

bool EnableLabelPlugin(Json::Value& data) {
    Json::Value& plugins = data["enabled_plugins"];
    if (plugins.isNull()) {
        plugins = Json::Value(Json::arrayValue);
    } else if (!plugins.isArray()) {
        throw Exception("\"enabled_plugins\" is not a list");
    }
    for (const Json::Value& plugin : plugins) {
        // The match is exact in case, and an entry that is not a string compares unequal.
        if (plugin == kLabelPlugin) {
            return false;
        }
    }
    plugins.append(kLabelPlugin);
    return true;
}
