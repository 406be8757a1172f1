/*
 * Treats labels as an optional extra: an Exception from reading or parsing ends in an empty map
 * and at most one reported line, so the caller can go on. The two steps have separate handlers
 * because ParseLabels gives a bare reason, which needs the path put before it, while read errors
 * name the file themselves.
 */
#include "deluge/DelugeLabels.h"

#include <json/value.h>

#include <cerrno>
#include <vector>

#include "codec/JsonText.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "io/IFileStreamProvider.h"
#include "io/OpenError.h"
#include "io/ReadFile.h"
#include "store/Reporter.h"

namespace {

DelugeLabels ParseLabels(const std::string& text) {
    const std::vector<Json::Value> documents = DecodeJsonSequence(text);
    if (documents.size() != 2 || !documents[1].isObject()) {
        throw Exception("not a header and a data object");
    }
    // documents is const, so a missing key yields null without being inserted, and the loop below
    // runs zero times.
    const Json::Value& torrentLabels = documents[1]["torrent_labels"];
    if (!torrentLabels.isNull() && !torrentLabels.isObject()) {
        throw Exception("\"torrent_labels\" is not an object");
    }
    DelugeLabels labels;
    for (auto member = torrentLabels.begin(); member != torrentLabels.end(); ++member) {
        if (!member->isString()) {
            // One label of another type rejects the whole file, including the labels collected so
            // far.
            throw Exception("the label of " + Printable(member.name()) + " is not a string");
        }
        // An empty label counts as none, so the torrents in the map all have a label to apply.
        if (!member->asString().empty()) {
            labels.emplace(member.name(), member->asString());
        }
    }
    return labels;
}

}  // namespace

DelugeLabels ReadDelugeLabels(const boost::filesystem::path& configDir,
                              IFileStreamProvider& fileStreamProvider, Reporter& report) {
    const boost::filesystem::path file = configDir / "label.conf";
    std::string text;
    try {
        text = ReadWholeFile(file, fileStreamProvider);
    } catch (const OpenError& error) {
        // Only a missing file stays silent; EACCES, for one, is reported.
        if (error.Error() != ENOENT) {
            report.Print(std::string(error.what()) + "; the torrents are moved without labels");
        }
        return {};
    } catch (const Exception& error) {
        // The message names the file and the system's reason already.
        report.Print(std::string(error.what()) + "; the torrents are moved without labels");
        return {};
    }
    try {
        return ParseLabels(text);
    } catch (const Exception& error) {
        report.Print(Printable(file.string()) + ": " + error.what() +
                     "; the torrents are moved without labels");
        return {};
    }
}
