/*
 * Loads the queue and the categories of a profile into memory and later writes them back with an
 * import's results merged in. Read has to run before the import and WriteMerged after it, because
 * the merge starts from the contents held here and does not read the files again. ProfileIndex
 * decides what changes; a file that needs no change is not written.
 */
#include "qbittorrent/ProfileFiles.h"

#include <json/reader.h>

#include <boost/filesystem/path.hpp>
#include <memory>
#include <vector>

#include "codec/JsonText.h"
#include "common/Exception.h"
#include "store/StagedWrite.h"

namespace fs = boost::filesystem;

namespace {

fs::path QueueFile(const QBittorrentProfile& profile) {
    return profile.dataDir / "BT_backup" / "queue";
}

fs::path CategoriesFile(const QBittorrentProfile& profile) {
    return profile.configDir / "categories.json";
}

Json::Value ParseCategories(const std::string& text, const fs::path& file) {
    // A missing or empty file yields null, which WriteMerged takes as an object without members.
    if (text.empty()) {
        return Json::Value();
    }
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value categories;
    std::string ignored;
    // Valid JSON of another type, such as an array, is refused too, since categories could not be
    // added to it by name.
    if (!reader->parse(text.data(), text.data() + text.size(), &categories, &ignored) ||
        !categories.isObject()) {
        throw Exception("qBittorrent categories file is not a JSON object: \"" + file.string() +
                        "\"");
    }
    return categories;
}

}  // namespace

ProfileFiles ProfileFiles::Read(const QBittorrentProfile& profile,
                                IFileStreamProvider& fileStreamProvider) {
    ProfileFiles files;
    files.queue = ReadProfileFile(QueueFile(profile), fileStreamProvider);
    const fs::path categoriesFile = CategoriesFile(profile);
    files.categories =
        ParseCategories(ReadProfileFile(categoriesFile, fileStreamProvider), categoriesFile);
    return files;
}

void ProfileFiles::WriteMerged(const QBittorrentProfile& profile, const ProfileIndex& index,
                               IFileStreamProvider& fileStreamProvider) const {
    std::vector<fs::path> staged;
    const std::string mergedQueue = index.MergedQueue(queue);
    // Compares text, not ids: a last line without its newline, or lines ending in CRLF, also cause
    // a rewrite, because MergedQueue normalises them.
    if (mergedQueue != queue) {
        WriteStagedFile(QueueFile(profile), mergedQueue, fileStreamProvider, staged);
    }
    const std::vector<std::string> missing = index.MissingCategories(categories);
    if (missing.empty()) {
        return;
    }
    Json::Value merged = categories.isObject() ? categories : Json::Value(Json::objectValue);
    for (const std::string& name : missing) {
        // Only names that are absent get here, so the settings of existing categories stay as they
        // were.
        merged[name]["save_path"] = "";
    }
    // Checked only once a category has to be added, so a profile without a known configuration
    // directory can still be given its queue.
    if (profile.configDir.empty()) {
        throw Exception("No configuration directory known for the qBittorrent profile");
    }
    fileStreamProvider.CreateDirectories(profile.configDir);
    WriteStagedFile(CategoriesFile(profile), ToStyledJson(merged) + "\n", fileStreamProvider,
                    staged);
}
