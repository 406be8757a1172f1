/*
 * Runs MoveStage over torrents held in memory and checks what it leaves behind: the boxes it
 * yields, the calls its listener gets and the folder mappings it counts. A table gives path rules,
 * selection patterns and data checks, and one parameterized test writes real files to a temporary
 * folder, drains the stage and compares all three results. The listener and the mappings belong to
 * the test and fill up while Next runs, so they are read after the calls under test. Further tests
 * cover Windows paths, failing sources and several threads sharing one stage.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/TorrentError.h"
#include "pipeline/MoveStage.h"
#include "support/FakeBoxIterator.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Every call, as one line: "left <name> <source save path>", "skipped-no-data <name> <reason>",
// "passed <name> <source save path> -> <save path>" (with " (no data: <reason>)"), "failed <id>
// <name> <reason>".
class RecordingListener : public MoveListener {
public:
    void Left(const Box& box, const std::string& sourceSavePath) override {
        Record("left " + box.name + " " + sourceSavePath);
    }
    void NoData(const Box& box, const std::string&, const MissingData& missing) override {
        Record("skipped-no-data " + box.name + " " + missing.Describe());
    }
    void Passed(const Box& box, const std::string& sourceSavePath,
                const std::optional<MissingData>& missing) override {
        Record("passed " + box.name + " " + sourceSavePath + " -> " + box.savePath +
               (missing ? " (no data: " + missing->Describe() + ")" : ""));
    }
    void Failed(const std::string& id, const std::string& name,
                const std::string& reason) override {
        Record("failed " + id + " " + name + " " + reason);
    }

    // A multiset compares equal whatever order the calls came in, yet still shows a call made
    // twice. Read it without the lock only once no thread uses the stage any more.
    std::multiset<std::string> calls;

private:
    // Takes the lock because in ManyWorkersTakeEachTorrentOnce eight threads call Next on one
    // stage, so calls can arrive at the same time.
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.insert(call);
    }
    std::mutex mutex;
};

// A one-file torrent "<name>" of 5 bytes, all present, saved in savePath.
Box Torrent(const std::string& name, const std::string& savePath,
            std::vector<std::string> labels = {}) {
    // Pads the last character of the name to 40 characters: "t4" gives 39 zeros and "4", which is
    // how LeftNotChecked can name t4 by its hash. The name must not be empty, and names with the
    // same last character, such as t4 and t14, share one value.
    Box box = MakeTorrentBox(name, std::string(39, '0') + name.substr(name.size() - 1));
    box.savePath = savePath;
    box.blocks = {Box::BlockInfo{true, 0}};
    box.labels = std::move(labels);
    return box;
}

// Calls Next until it returns false and notes each save path as the stage hands it over, that is
// after mapping. An exception from Next passes through to the test.
std::vector<std::string> Drain(MoveStage& stage) {
    std::vector<std::string> names;
    for (Box box; stage.Next(box);) {
        names.push_back(box.name + " " + box.savePath);
    }
    return names;
}

struct Case {
    std::string name;
    // The rules are FROM=TO texts. An empty "only" selects every torrent. The texts in "exclude"
    // are used as they stand, so "{data}" would not be replaced there.
    std::vector<std::string> rules, only, exclude;
    bool checkData;
    bool skipMissingData;
    // Compared in order: the stage must keep the order of its source.
    std::vector<std::string> yielded;   // "<name> <save path>", "{data}" the payload folder
    std::multiset<std::string> calls;   // of the listener
    // In the order of FolderMappings::List, which goes by the bytes of the source folder:
    // "/old/none" before "/old/tv", and "/" before "C".
    std::vector<std::string> mappings;  // "<from> -> <to>: <count>"
};

// GoogleTest finds this by argument type and prints the name of a failing case instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Torrents t1 and t2 in /old/tv, whose data lies in "{data}/tv"; t3 in C:\Films, whose data
// lies in "{data}/films"; t4 in /old/none, whose data is nowhere.
std::vector<Box> Torrents() {
    // The trailing slash of t2 is deliberate: a rule turns both spellings into "{data}/tv", but
    // the listener and the mappings still tell "/old/tv" and "/old/tv/" apart, and without a rule
    // the slash stays.
    return {Torrent("t1", "/old/tv", {"tv"}), Torrent("t2", "/old/tv/", {"tv"}),
            Torrent("t3", "C:\\Films", {"films"}), Torrent("t4", "/old/none")};
}

// Must stay above kCases, which builds its texts from it: objects in one file are initialized in
// the order they are defined.
const std::string kNoT4 = "{data}/none/t4: No such file or directory";

// The cases fix the order of the steps. Selection sees mapped paths: in SelectedAfterMapping
// "path:{data}/tv" picks t1, whose source path is /old/tv. The data check comes after selection:
// in LeftNotChecked t4 has no data but is reported as left, not as skipped. Mappings are counted
// last: left and skipped torrents add nothing to them. Missing data alone does not hold a torrent
// back; without skipMissingData it is passed with the reason attached.
const Case kCases[] = {
    {"NothingAsked",
     {},
     {},
     {},
     false,
     false,
     {"t1 /old/tv", "t2 /old/tv/", "t3 C:\\Films", "t4 /old/none"},
     {"passed t1 /old/tv -> /old/tv", "passed t2 /old/tv/ -> /old/tv/",
      "passed t3 C:\\Films -> C:\\Films", "passed t4 /old/none -> /old/none"},
     {}},
    {"Mapped",
     {"/old={data}", "C:\\films={data}/films"},
     {},
     {},
     true,
     false,
     {"t1 {data}/tv", "t2 {data}/tv", "t3 {data}/films", "t4 {data}/none"},
     {"passed t1 /old/tv -> {data}/tv", "passed t2 /old/tv/ -> {data}/tv",
      "passed t3 C:\\Films -> {data}/films",
      "passed t4 /old/none -> {data}/none (no data: " + kNoT4 + ")"},
     {"/old/none -> {data}/none: 1", "/old/tv -> {data}/tv: 1", "/old/tv/ -> {data}/tv: 1",
      "C:\\Films -> {data}/films: 1"}},
    {"NotMappedNoData",
     {},
     {},
     {},
     true,
     false,
     {"t1 /old/tv", "t2 /old/tv/", "t3 C:\\Films", "t4 /old/none"},
     {"passed t1 /old/tv -> /old/tv (no data: /old/tv/t1: No such file or directory)",
      "passed t2 /old/tv/ -> /old/tv/ (no data: /old/tv/t2: No such file or directory)",
      "passed t3 C:\\Films -> C:\\Films (no data: C:\\Films: not a path of this machine)",
      "passed t4 /old/none -> /old/none (no data: /old/none/t4: No such file or directory)"},
     {}},
    {"MissingDataSkipped",
     {"/old={data}"},
     {},
     {},
     true,
     true,
     {"t1 {data}/tv", "t2 {data}/tv"},
     {"passed t1 /old/tv -> {data}/tv", "passed t2 /old/tv/ -> {data}/tv",
      "skipped-no-data t3 C:\\Films: not a path of this machine", "skipped-no-data t4 " + kNoT4},
     {"/old/tv -> {data}/tv: 1", "/old/tv/ -> {data}/tv: 1"}},
    {"SelectedAfterMapping",
     {"/old={data}"},
     {"path:{data}/tv", "label:films"},
     {"label:none"},
     false,
     false,
     {"t1 {data}/tv", "t2 {data}/tv", "t3 C:\\Films"},
     {"passed t1 /old/tv -> {data}/tv", "passed t2 /old/tv/ -> {data}/tv",
      "passed t3 C:\\Films -> C:\\Films", "left t4 /old/none"},
     {"/old/tv -> {data}/tv: 1", "/old/tv/ -> {data}/tv: 1"}},
    {"LeftNotChecked",
     {"/old={data}"},
     {},
     {"label:tv", "0000000000000000000000000000000000000004"},
     true,
     true,
     {},
     {"left t1 /old/tv", "left t2 /old/tv/", "left t4 /old/none",
      "skipped-no-data t3 C:\\Films: not a path of this machine"},
     {}},
};

// Replaces each "{data}" by the temporary folder: with /tmp/x, "path:{data}/tv" becomes
// "path:/tmp/x/tv". The search starts again from the front each time, so the folder's own path
// must not contain "{data}".
std::string Fill(std::string text, const fs::path& data) {
    for (std::size_t at; (at = text.find("{data}")) != std::string::npos;) {
        // 6 is the length of "{data}".
        text.replace(at, 6, data.string());
    }
    return text;
}

class MoveStageTest : public testing::TestWithParam<Case> {};

TEST_P(MoveStageTest, MapsSelectsAndChecks) {
    const Case& c = GetParam();
    TempDir dir;
    const fs::path data = dir.path();
    // Five bytes, the size that Torrent gives its one file. No file is written for t4, so its
    // check finds nothing.
    WriteFile(data / "tv" / "t1", "12345");
    WriteFile(data / "tv" / "t2", "12345");
    WriteFile(data / "films" / "t3", "12345");
    MoveOptions options;
    for (const std::string& rule : c.rules) options.paths.Add(Fill(rule, data));
    for (const std::string& pattern : c.only) options.selection.Only(Fill(pattern, data));
    for (const std::string& pattern : c.exclude) options.selection.Exclude(pattern);
    options.checkData = c.checkData;
    options.skipMissingData = c.skipMissingData;
    RecordingListener listener;
    FolderMappings mappings;
    MoveStage stage(std::make_unique<FakeBoxIterator>(Torrents()), options, listener, mappings);

    std::vector<std::string> yielded;
    for (const std::string& line : c.yielded) yielded.push_back(Fill(line, data));
    // Has to come before the checks below: draining is what fills the listener and the mappings.
    EXPECT_EQ(Drain(stage), yielded);
    std::multiset<std::string> calls;
    for (const std::string& call : c.calls) calls.insert(Fill(call, data));
    EXPECT_EQ(listener.calls, calls);
    std::vector<std::string> counted, expected;
    for (const FolderMappings::Mapping& mapping : mappings.List()) {
        counted.push_back(mapping.from + " -> " + mapping.to + ": " +
                          std::to_string(mapping.torrents));
    }
    for (const std::string& line : c.mappings) expected.push_back(Fill(line, data));
    EXPECT_EQ(counted, expected);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, MoveStageTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(MoveStageWindowsTest, FilePathsOfAWindowsTorrentGetSlashes) {
    Box box = Torrent("t1", "C:\\Users\\me\\Downloads");
    // Differs from the rule below in case and in separators and must match it all the same.
    box.completedSavePath = "c:/users/me/done";
    box.files[0].path = "top\\renamed";
    box.files[0].pathOnDisk = "top\\renamed.part";
    MoveOptions options;
    options.paths.Add("C:\\Users\\me=/srv/me");
    options.checkData = false;
    RecordingListener listener;
    FolderMappings mappings;
    // The rule fits both folders of t1. Because they come from Windows, the backslashes in its
    // file paths are turned into slashes too; otherwise "top\renamed" would be one odd file name
    // here.
    MoveStage stage(std::make_unique<FakeBoxIterator>(std::vector<Box>{box, Torrent("t2", "/a")}),
                    options, listener, mappings);
    Box out;
    ASSERT_TRUE(stage.Next(out));
    EXPECT_EQ(out.savePath, "/srv/me/Downloads");
    EXPECT_EQ(out.completedSavePath, "/srv/me/done");
    EXPECT_EQ(out.files[0].path, "top/renamed");
    EXPECT_EQ(out.files[0].pathOnDisk, "top/renamed.part");
    // One torrent adds an entry for each of its two different folders, with FROM spelled as in the
    // source and not as in the rule.
    ASSERT_EQ(mappings.List().size(), 2u);
    EXPECT_EQ(mappings.List()[0].from, "C:\\Users\\me\\Downloads");
    EXPECT_EQ(mappings.List()[1].from, "c:/users/me/done");

    Box posix = Torrent("t3", "/a");
    posix.files[0].path = "top\\name";  // a POSIX name may hold a backslash
    // No rule applies to /a, so nothing marks this torrent as coming from Windows and its file
    // path must come through unchanged.
    MoveStage other(std::make_unique<FakeBoxIterator>(std::vector<Box>{posix}), options, listener,
                    mappings);
    ASSERT_TRUE(other.Next(out));
    EXPECT_EQ(out.files[0].path, "top\\name");
}

TEST(MoveStageTest, SameFolderForBothPathsCountsOnce) {
    Box box = Torrent("t1", "/old/tv");
    // Both paths map from /old/tv to /new/tv. The count is of torrents, so it stays 1 where a
    // count of paths would give 2.
    box.completedSavePath = "/old/tv";
    MoveOptions options;
    options.paths.Add("/old=/new");
    options.checkData = false;
    RecordingListener listener;
    FolderMappings mappings;
    MoveStage stage(std::make_unique<FakeBoxIterator>(std::vector<Box>{box}), options, listener,
                    mappings);
    Drain(stage);
    ASSERT_EQ(mappings.List().size(), 1u);
    EXPECT_EQ(mappings.List()[0].torrents, 1u);
}

TEST(MoveStageTest, SourceFailuresPassAndTheRestFollows) {
    MoveOptions options;
    options.checkData = false;
    RecordingListener listener;
    FolderMappings mappings;
    // The set names the positions at which the source throws, here the first. The stage must pass
    // the exception on and stay usable, so that the next call yields t2.
    MoveStage stage(
        std::make_unique<FakeBoxIterator>(
            std::vector<Box>{Torrent("t1", "/a"), Torrent("t2", "/a")}, std::set<std::size_t>{0}),
        options, listener, mappings);
    Box box;
    EXPECT_THROW(stage.Next(box), Exception);
    ASSERT_TRUE(stage.Next(box));
    EXPECT_EQ(box.name, "t2");
    EXPECT_FALSE(stage.Next(box));
    // The three spaces are the separators around an empty id and an empty name, as a plain
    // Exception carries neither.
    EXPECT_EQ(listener.calls,
              (std::multiset<std::string>{"failed   Cannot read torrent 0", "passed t2 /a -> /a"}));
}

// A source that fails with the torrent's id and name.
class TorrentFailureIterator : public IForwardIterator<Box> {
public:
    bool Next(Box&) override {
        if (done) {
            return false;
        }
        // Set before the throw, so that the next call reports the end instead of failing again.
        done = true;
        throw TorrentError("ab12", "broken", "no metainfo");
    }

private:
    bool done = false;
};

TEST(MoveStageTest, TorrentFailureTellsWhichTorrent) {
    MoveOptions options;
    RecordingListener listener;
    FolderMappings mappings;
    MoveStage stage(std::make_unique<TorrentFailureIterator>(), options, listener, mappings);
    Box box;
    // The exception must keep its type on the way out, while the listener gets the id, name and
    // reason it carries.
    EXPECT_THROW(stage.Next(box), TorrentError);
    EXPECT_FALSE(stage.Next(box));
    EXPECT_EQ(listener.calls, std::multiset<std::string>{"failed ab12 broken no metainfo"});
}

TEST(MoveStageTest, ManyWorkersTakeEachTorrentOnce) {
    std::vector<Box> torrents;
    for (int i = 0; i < 400; ++i) {
        // Even numbers get a folder that the rule maps to /e, odd ones a folder that the selection
        // excludes: 200 of each.
        torrents.push_back(Torrent("t" + std::to_string(i), i % 2 == 0 ? "C:\\Even" : "/odd"));
    }
    MoveOptions options;
    options.paths.Add("c:\\EVEN=/e");
    options.selection.Exclude("path:/odd");
    options.checkData = false;
    RecordingListener listener;
    FolderMappings mappings;
    MoveStage stage(std::make_unique<FakeBoxIterator>(torrents), options, listener, mappings);
    // Guards "taken" alone. Next is called outside it, so the stage has to do its own locking.
    std::mutex mutex;
    std::multiset<std::string> taken;
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            for (Box box; stage.Next(box);) {
                std::lock_guard<std::mutex> lock(mutex);
                taken.insert(box.name);
            }
        });
    }
    // All workers must have ended before "taken", the calls and the mappings are read, and before
    // the variables they hold by reference go away.
    for (std::thread& worker : workers) worker.join();
    // The multiset would count a torrent handed out twice, and the set drops repeats: 200 in both
    // means each was taken once. The 400 calls are 200 passed and 200 left.
    EXPECT_EQ(taken.size(), 200u);
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), 200u);
    EXPECT_EQ(listener.calls.size(), 400u);
    ASSERT_EQ(mappings.List().size(), 1u);
    EXPECT_EQ(mappings.List()[0].torrents, 200u);
}

}  // namespace
