/*
 * Checks the report that ReportFile writes: one JSON object per line for each torrent, then one
 * with the totals. The calls run in a fixed order: the constructor claims a temporary file beside
 * the target, Add appends records, Finish writes the totals and PutInPlace moves the file to its
 * final name. Tests read the result back with a JSON parser and look at the folder to see that
 * nothing else stays there. A table lists targets that the constructor must refuse without
 * touching them.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "pipeline/ReportFile.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Becomes the end of the temporary name, report.jsonl.tmp.20270102T101010, which
// TemporaryNameTaken depends on.
const std::string kStamp = "20270102T101010";

// Parses each line by itself, so an object spread over two lines, or a raw newline within a text,
// fails here.
std::vector<Json::Value> ReadLines(const fs::path& file) {
    std::vector<Json::Value> objects;
    std::istringstream lines(ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
        Json::Value object;
        std::string errors;
        std::istringstream in(line);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &object, &errors))
            << line << ": " << errors;
        objects.push_back(object);
    }
    return objects;
}

// Only a moved torrent gets files and an empty reason; the other outcomes get "because" and no
// files. The two save paths differ, so mixing them up would show.
TorrentRecord Record(TorrentRecord::Outcome outcome, const std::string& name) {
    TorrentRecord record;
    record.sourceId = "id-" + name;
    record.infoHash = std::string(40, 'a');
    record.name = name;
    record.outcome = outcome;
    record.reason = outcome == TorrentRecord::Outcome::Moved ? "" : "because";
    record.savePath = "C:\\Downloads";
    record.mappedSavePath = "/srv/dl";
    if (outcome == TorrentRecord::Outcome::Moved) {
        record.files = {"/t/torrents/a.torrent", "/t/resume/a.resume"};
    }
    return record;
}

TEST(ReportFileTest, OneObjectPerTorrentThenTheTotals) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    {
        ReportFile report(path.string(), kStamp);
        report.Add(Record(TorrentRecord::Outcome::Moved, "one"));
        report.Add(Record(TorrentRecord::Outcome::Skipped, "two"));
        report.Add(Record(TorrentRecord::Outcome::Left, "three"));
        report.Add(Record(TorrentRecord::Outcome::NoData, "four"));
        report.Add(Record(TorrentRecord::Outcome::Moved, "five"));
        // The argument comes back as "dry_run" in the last object.
        report.Finish(true);
        // The target must not appear before the last step, so that a run that breaks off leaves no
        // half-written report under the final name.
        EXPECT_FALSE(fs::exists(path)) << "in place before PutInPlace";
        report.PutInPlace();
    }
    const std::vector<Json::Value> objects = ReadLines(path);
    // Five records and the totals.
    ASSERT_EQ(objects.size(), 6u);
    const Json::Value& first = objects[0];
    EXPECT_EQ(first["source_id"], "id-one");
    EXPECT_EQ(first["info_hash"], std::string(40, 'a'));
    EXPECT_EQ(first["name"], "one");
    EXPECT_EQ(first["outcome"], "moved");
    EXPECT_EQ(first["reason"], "");
    EXPECT_EQ(first["save_path"], "C:\\Downloads");
    EXPECT_EQ(first["mapped_save_path"], "/srv/dl");
    ASSERT_EQ(first["files"].size(), 2u);
    EXPECT_EQ(first["files"][1], "/t/resume/a.resume");
    // Exactly the eight fields checked above, so adding a field to the report means changing this
    // test.
    EXPECT_EQ(first.size(), 8u);
    const char* outcomes[] = {"moved", "skipped", "left", "no-data", "moved"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(objects[i]["outcome"], outcomes[i]);
    }
    EXPECT_EQ(objects[1]["reason"], "because");
    // A torrent without files still has the field, as an empty array and not as null.
    EXPECT_TRUE(objects[1]["files"].isArray());
    EXPECT_EQ(objects[1]["files"].size(), 0u);
    const Json::Value& last = objects[5];
    // The totals count per outcome: "one" and "five" were moved, the other three outcomes occur
    // once each.
    EXPECT_EQ(last["totals"]["moved"], 2);
    EXPECT_EQ(last["totals"]["skipped"], 1);
    EXPECT_EQ(last["totals"]["left"], 1);
    EXPECT_EQ(last["totals"]["no-data"], 1);
    EXPECT_EQ(last["dry_run"], true);
    EXPECT_EQ(fs::directory_iterator(dir.path())->path(), path) << "a temporary file remains";
}

TEST(ReportFileTest, TextThatIsNotUtf8StillMakesJson) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    {
        ReportFile report(path.string(), kStamp);
        // The name mixes valid UTF-8 (é), a byte that is never valid (0xFF), a newline and quotes.
        TorrentRecord record = Record(TorrentRecord::Outcome::Moved, "caf\xc3\xa9 \xff\n\"x\"");
        report.Add(record);
        report.Finish(false);
        report.PutInPlace();
    }
    const std::string text = ReadFile(path);
    // One newline after the record and one after the totals. The newline in the name must be
    // escaped, or there would be three.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const std::vector<Json::Value> objects = ReadLines(path);
    ASSERT_EQ(objects.size(), 2u);
    // The valid character is kept, and the invalid byte becomes U+FFFD, whose UTF-8 bytes are EF
    // BF BD.
    EXPECT_EQ(objects[0]["name"], "caf\xc3\xa9 \xef\xbf\xbd\n\"x\"");
    EXPECT_EQ(objects[1]["dry_run"], false);
}

TEST(ReportFileTest, ManyRecordsAllThere) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    const std::size_t count = 5000;  // well past one buffer's worth
    {
        ReportFile report(path.string(), kStamp);
        for (std::size_t i = 0; i < count; ++i) {
            report.Add(Record(TorrentRecord::Outcome::Moved, std::to_string(i)));
        }
        report.Finish(false);
        report.PutInPlace();
    }
    const std::vector<Json::Value> objects = ReadLines(path);
    ASSERT_EQ(objects.size(), count + 1);
    // The last record stands right before the totals, so none was lost when the buffer was written
    // out.
    EXPECT_EQ(objects[count - 1]["name"], std::to_string(count - 1));
    EXPECT_EQ(objects[count]["totals"]["moved"].asUInt64(), count);
}

TEST(ReportFileTest, ReplacesAFile) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    WriteFile(path, "old\n");
    ReportFile report(path.string(), kStamp);
    report.Finish(false);
    report.PutInPlace();
    // Just the totals, as no record was added. The old text is gone; it would also fail to parse.
    EXPECT_EQ(ReadLines(path).size(), 1u);
}

TEST(ReportFileTest, NotPutInPlaceLeavesNothing) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    {
        // Finished but not put in place: the destructor has to remove the temporary file. The next
        // block does the same for a report that was never finished.
        ReportFile report(path.string(), kStamp);
        report.Add(Record(TorrentRecord::Outcome::Moved, "one"));
        report.Finish(false);
    }
    {
        ReportFile unfinished(path.string(), kStamp);
        unfinished.Add(Record(TorrentRecord::Outcome::Moved, "one"));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct Refusal {
    std::string name;
    // Prepares the folder before the ReportFile is made.
    std::function<void(const fs::path& dir)> setUp;
    std::string path;    // below the directory
    std::string reason;  // after "Unable to write the report: <path>: "
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

// A symbolic link is refused even if its target does not exist, so the check has to look at the
// link itself and not follow it. A missing parent folder is not created. An existing file under
// the temporary name is left alone, as it may belong to someone else.
const Refusal kRefusals[] = {
    {"SymbolicLink",
     [](const fs::path& dir) {
         WriteFile(dir / "elsewhere", "keep");
         fs::create_symlink(dir / "elsewhere", dir / "report.jsonl");
     },
     "report.jsonl", "is a symbolic link"},
    {"DanglingSymbolicLink",
     [](const fs::path& dir) { fs::create_symlink(dir / "nowhere", dir / "report.jsonl"); },
     "report.jsonl", "is a symbolic link"},
    {"Directory", [](const fs::path& dir) { fs::create_directory(dir / "report.jsonl"); },
     "report.jsonl", "Is a directory"},
    {"NoSuchFolder", [](const fs::path&) {}, "missing/report.jsonl", "No such file or directory"},
    {"TemporaryNameTaken",
     [](const fs::path& dir) { WriteFile(dir / ("report.jsonl.tmp." + kStamp), "someone's"); },
     "report.jsonl", "File exists"},
};

class ReportFileRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(ReportFileRefusalTest, RefusedAndNothingTouched) {
    const Refusal& c = GetParam();
    TempDir dir;
    c.setUp(dir.path());
    // Name and content of every entry, to compare afterwards. A link to a regular file is read
    // through, so writing through it would show; folders and dangling links count by name alone.
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        before[entry.path().filename().string()] =
            fs::is_regular_file(entry.path()) ? ReadFile(entry.path()) : "";
    }
    const std::string path = (dir.path() / c.path).string();
    try {
        // The refusal must come from the constructor, before any record is added.
        ReportFile report(path, kStamp);
        FAIL() << "taken: " << path;
    } catch (const Exception& error) {
        EXPECT_EQ(error.what(), "Unable to write the report: " + path + ": " + c.reason);
    }
    std::map<std::string, std::string> after;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        after[entry.path().filename().string()] =
            fs::is_regular_file(entry.path()) ? ReadFile(entry.path()) : "";
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportFileRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

TEST(ReportFileTest, LinkPutInPlaceMeanwhileRefused) {
    TempDir dir;
    const fs::path path = dir.path() / "report.jsonl";
    // Accepted, as nothing is at the target yet. The link appears after the constructor's check,
    // so PutInPlace has to check again.
    ReportFile report(path.string(), kStamp);
    report.Finish(false);
    WriteFile(dir.path() / "elsewhere", "keep");
    fs::create_symlink(dir.path() / "elsewhere", path);
    EXPECT_THROW(report.PutInPlace(), Exception);
    // Neither side may change: the file behind the link keeps its content, and the link is not
    // replaced by the report.
    EXPECT_EQ(ReadFile(dir.path() / "elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(path));
}

}  // namespace
