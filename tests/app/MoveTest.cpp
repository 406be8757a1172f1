/*
 * Checks moves between machines by running the program on a synthetic Deluge directory whose four
 * torrents have different save paths. The fixture writes the source, the payload and an empty
 * target below one temporary root, and Run fills that root into the arguments. Two tables drive
 * the parameterised tests: one compares output lines, status and the save paths read back from the
 * resume files, the other compares the JSON report. Their texts hold "{root}" because the
 * directory is known only once a test runs, so arguments and expectations alike go through Fill
 * before use. The remaining tests cover failures, links, replacement and the progress line.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/SyntheticDeluge.h"
#include "support/Bdecoded.h"
#include "support/RunProgram.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

// Moving to another machine, as a user meets it on the built program: save paths of the old
// machine (Windows ones too) mapped to where the data is now, the data looked for before anything
// is written, a chosen part of the source moved, and the report a script reads.

namespace {

// Four torrents of 5 bytes each: t0 (label tv) in /old/tv, t1 (label films) in /old/films, t2
// (no label) in C:\Users\me\Downloads, t3 (no label) in /old/gone. The data of t0 and t1 lies
// below {root}/new, that of t2 below {root}/win; t3's is nowhere.
const std::vector<std::string> kSavePaths = {"/old/tv", "/old/films", "C:\\Users\\me\\Downloads",
                                             "/old/gone"};

std::string Hash(unsigned index) {
    return NumberedTorrent(index).id;
}

// The Deluge 1.3 directory of the four torrents, each with its own save path.
void WriteSource(const fs::path& source) {
    // WriteDelugeDir gives the torrents one common save path, /srv/data. The loop swaps its
    // pickled form for the paths of kSavePaths in turn, the first occurrence getting the path of
    // t0, the second that of t1 and so on.
    WriteDelugeDir(source, NumberedTorrents(4));
    std::string state = ReadFile(source / "state" / "torrents.state");
    const std::string placeholder = PickleString("/srv/data");
    std::size_t at = 0;
    for (const std::string& path : kSavePaths) {
        // The search resumes behind the previous replacement, so each path lands on the next
        // torrent. If the state held fewer placeholders than there are paths, find would give npos
        // and replace would throw std::out_of_range, ending the test rather than leaving a wrong
        // source.
        at = state.find(placeholder, at);
        state.replace(at, placeholder.size(), PickleString(path));
        at += PickleString(path).size();
    }
    WriteFile(source / "state" / "torrents.state", state);
    // Two JSON objects written back to back, first the format header and then the labels. t2 and
    // t3 are absent from the map, which is what makes them unlabelled.
    WriteFile(source / "label.conf", "{\"file\": 1, \"format\": 1}{\"torrent_labels\": {\"" +
                                         Hash(0) + "\": \"tv\", \"" + Hash(1) + "\": \"films\"}}");
}

// The five characters match the size of the torrents' data. Nothing is written for t3, so it stays
// missing even with the mappings applied.
void WritePayload(const fs::path& root) {
    WriteFile(root / "new" / "tv" / "t0", "12345");
    WriteFile(root / "new" / "films" / "t1", "12345");
    WriteFile(root / "win" / "Downloads" / "t2", "12345");
}

// The second mapping is spelled in another case than the C:\Users\me of the save path, so cases
// that use it also check that Windows paths match regardless of case. With it
// C:\Users\me\Downloads becomes {root}/win/Downloads, the backslash turning into a slash.
const std::vector<std::string> kMapped = {"--map-path", "/old={root}/new", "--map-path",
                                          "c:\\users\\ME={root}/win"};

// Takes args by value and extends the copy, so shared lists such as kMapped stay unchanged for the
// next case.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct Case {
    std::string name;
    std::vector<std::string> args;  // after --source-dir and --target-dir; "{root}" replaced
    // 0 when no torrent was skipped, 2 when at least one was, 1 when the run was refused and
    // nothing written. With 1, only error and the untouched target are checked.
    int status;
    std::vector<std::string> lines;         // in standard output, among others
    std::vector<std::string> absent;        // no line of standard output begins so
    std::map<unsigned, std::string> moved;  // torrent -> its save path in the target
    std::string error = "";                 // with status 1: standard error
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The place is the path looked at followed by the reason, for example "/old/tv/t0" and kNotHere. A
// Windows path gets a reason of its own, as it cannot be looked up on this machine.
std::string NoData(unsigned index, const std::string& place) {
    return "No data: t" + std::to_string(index) + " (" + Hash(index) + "): " + place;
}

const std::string kNotHere = ": No such file or directory";
const std::string kNoDataNote = "Note: no data found at the save path (see --dry-run): ";
const std::string kLeftNote = "Note: left in the source: ";
const std::string kNotAPattern =
    "not an info-hash (8 to 40 hexadecimal digits), label:NAME or path:FOLDER";

// Must stay below kMapped and the text constants: they are initialised in the order of this file,
// and the table copies their values at start-up. Pairs of cases differ in one option to show its
// effect: missing data alone leaves status 0 and gives a note, while --skip-missing-data turns the
// same torrent into a skipped one with status 2. Path patterns are compared with the mapped save
// path, so "path:{root}/new" selects t0, t1 and t3; "path:c:/users" selects t2 despite its other
// case and slashes.
const Case kCases[] = {
    {"DryRunNamesTheMissingData",
     {"--dry-run"},
     0,
     {NoData(0, "/old/tv/t0" + kNotHere), NoData(1, "/old/films/t1" + kNotHere),
      NoData(2, "C:\\Users\\me\\Downloads: not a path of this machine"),
      NoData(3, "/old/gone/t3" + kNotHere), kNoDataNote + "4 torrents",
      "Would move 4 torrents (0 magnets), skip 0; back up 0 files"},
     {"Moved"},
     {}},
    {"WithoutDryRunOnlyTheNote",
     {},
     0,
     {kNoDataNote + "4 torrents", "Moved 4 torrents (0 magnets), skipped 0; backed up 0 files"},
     {"No data:"},
     {{0, "/old/tv"}, {1, "/old/films"}, {2, "C:\\Users\\me\\Downloads"}, {3, "/old/gone"}}},
    {"Mapped",
     kMapped,
     0,
     {kNoDataNote + "1 torrent", "Moved 4 torrents (0 magnets), skipped 0; backed up 0 files"},
     {"No data:", "/old"},
     {{0, "{root}/new/tv"},
      {1, "{root}/new/films"},
      {2, "{root}/win/Downloads"},
      {3, "{root}/new/gone"}}},
    {"MappedDryRunShowsTheFolders",
     With(kMapped, {"--dry-run"}),
     0,
     {NoData(3, "{root}/new/gone/t3" + kNotHere), "/old/films -> {root}/new/films: 1 torrent",
      "/old/gone -> {root}/new/gone: 1 torrent", "/old/tv -> {root}/new/tv: 1 torrent",
      "C:\\Users\\me\\Downloads -> {root}/win/Downloads: 1 torrent", kNoDataNote + "1 torrent",
      "Would move 4 torrents (0 magnets), skip 0; back up 0 files"},
     {"No data: t0", "No data: t1", "No data: t2"},
     {}},
    {"MappedVerbose",
     With(kMapped, {"--verbose"}),
     0,
     {NoData(3, "{root}/new/gone/t3" + kNotHere), kNoDataNote + "1 torrent"},
     {"No data: t0", "No data: t1", "No data: t2"},
     {{0, "{root}/new/tv"},
      {1, "{root}/new/films"},
      {2, "{root}/win/Downloads"},
      {3, "{root}/new/gone"}}},
    {"MissingDataSkipped",
     With(kMapped, {"--skip-missing-data"}),
     2,
     {"Skipped t3 (" + Hash(3) + "): no data at its save path: {root}/new/gone/t3" + kNotHere,
      "Moved 3 torrents (0 magnets), skipped 1; backed up 0 files"},
     {"Note:"},
     {{0, "{root}/new/tv"}, {1, "{root}/new/films"}, {2, "{root}/win/Downloads"}}},
    {"MissingDataSkippedNoneMissing",
     With(kMapped, {"--skip-missing-data", "--exclude", Hash(3).substr(0, 8)}),
     0,
     {kLeftNote + "1 torrent", "Moved 3 torrents (0 magnets), skipped 0; backed up 0 files"},
     {"Skipped", "Note: no data"},
     {{0, "{root}/new/tv"}, {1, "{root}/new/films"}, {2, "{root}/win/Downloads"}}},
    {"OnlyALabel",
     {"--only", "label:tv"},
     0,
     {kNoDataNote + "1 torrent", kLeftNote + "3 torrents",
      "Moved 1 torrent (0 magnets), skipped 0; backed up 0 files"},
     {},
     {{0, "/old/tv"}}},
    {"OnlyAFolderAsMapped",
     With(kMapped, {"--only", "path:{root}/new"}),
     0,
     {kLeftNote + "1 torrent"},
     {},
     {{0, "{root}/new/tv"}, {1, "{root}/new/films"}, {3, "{root}/new/gone"}}},
    {"OnlyAWindowsFolderUnmapped",
     {"--only", "path:c:/users", "--skip-missing-data"},
     2,
     {"Skipped t2 (" + Hash(2) +
          "): no data at its save path: C:\\Users\\me\\Downloads: not a path of this machine",
      kLeftNote + "3 torrents", "Moved 0 torrents (0 magnets), skipped 1; backed up 0 files"},
     {},
     {}},
    {"ExcludeAWholeHashInCapitals",
     With(kMapped, {"--exclude",
                    [] {
                        // Upper-cases the hash inside a lambda called on the spot, since an
                        // initialiser has no room for statements. The ids are written in lower
                        // case, so this shows that a pattern matches in either case.
                        std::string hash = Hash(1);
                        std::transform(hash.begin(), hash.end(), hash.begin(), ::toupper);
                        return hash;
                    }()}),
     0,
     {kLeftNote + "1 torrent"},
     {},
     {{0, "{root}/new/tv"}, {2, "{root}/win/Downloads"}, {3, "{root}/new/gone"}}},
    {"OnlyAndExcludeRepeated",
     With(kMapped, {"--only", "label:tv", "--only", "label:films", "--only", Hash(3).substr(0, 12),
                    "--exclude", "label:films"}),
     0,
     {kLeftNote + "2 torrents"},
     {},
     {{0, "{root}/new/tv"}, {3, "{root}/new/gone"}}},
    {"NoDataCheck",
     {"--no-data-check"},
     0,
     {"Moved 4 torrents (0 magnets), skipped 0; backed up 0 files"},
     {"Note:"},
     {{0, "/old/tv"}, {1, "/old/films"}, {2, "C:\\Users\\me\\Downloads"}, {3, "/old/gone"}}},
    {"ShortPrefix",
     {"--only", "0123456"},
     1,
     {},
     {},
     {},
     "Error: Invalid --only \"0123456\": " + kNotAPattern},
    {"RelativeFolder",
     {"--exclude", "path:old"},
     1,
     {},
     {},
     {},
     "Error: Invalid --exclude \"path:old\": the folder must be an absolute path"},
    {"MapPathWithoutTo",
     {"--map-path", "/old"},
     1,
     {},
     {},
     {},
     "Error: Invalid --map-path \"/old\": not FROM=TO"},
    {"MapPathToAWindowsFolder",
     {"--map-path", "/old=D:\\new"},
     1,
     {},
     {},
     {},
     "Error: Invalid --map-path \"/old=D:\\new\": TO must be an absolute path"},
};

// Replaces every "{root}", 6 characters long, by searching again from the start until none is
// left. The loop ends only because the root itself does not contain that text.
std::string Fill(std::string text, const fs::path& root) {
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
        text.replace(at, 6, root.string());
    }
    return text;
}

class MoveTest : public testing::Test {
protected:
    // The root is initialised first, as source and target are derived from it; the declaration
    // order of the members below decides this, not the order written here.
    MoveTest() : root(temp.path()), source(root / "deluge"), target(root / "transmission") {
        WriteSource(source);
        WritePayload(root);
        MakeTransmissionDir(target);
    }

    // Puts the two directories in front and fills in the root, so a case lists just the options it
    // is about. Text without "{root}" passes through unchanged.
    ProgramResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> full = {"--source-dir", source.string(), "--target-dir",
                                         target.string()};
        for (const std::string& arg : args) {
            full.push_back(Fill(arg, root));
        }
        return RunProgram(TM_BINARY, full);
    }

    // Torrent index -> its save path, of every torrent the target holds.
    std::map<unsigned, std::string> SavePaths() {
        // A torrent without a resume file is left out of the map, so torrents that were skipped or
        // left behind show up as missing keys. For those present, the metainfo file must exist
        // too, as one file without the other would be half a torrent.
        std::map<unsigned, std::string> paths;
        for (unsigned i = 0; i < kSavePaths.size(); ++i) {
            const fs::path resume = target / "resume" / (Hash(i) + ".resume");
            if (fs::exists(resume)) {
                paths[i] = Bdecode(ReadFile(resume))["destination"].bytes;
                EXPECT_TRUE(fs::exists(target / "torrents" / (Hash(i) + ".torrent")));
            }
        }
        return paths;
    }

    TempDir temp;
    fs::path root, source, target;
};

class MoveCaseTest : public MoveTest, public testing::WithParamInterface<Case> {};

TEST_P(MoveCaseTest, LinesStatusAndTarget) {
    const Case& c = GetParam();
    const auto before = Snapshot(target);
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // A refused run must leave the target exactly as it was. There is no point in looking at
    // standard output or the save paths after that.
    if (c.status == 1) {
        EXPECT_EQ(result.err, Fill(c.error, root) + "\n");
        EXPECT_EQ(Snapshot(target), before);
        return;
    }
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> out = SplitLines(result.out);
    // Each expected line must match a whole line, wherever it stands; other lines are allowed.
    // What must not appear is therefore listed in absent, which compares beginnings only: "/old"
    // there rules out any line that starts with an old folder.
    for (const std::string& line : c.lines) {
        EXPECT_NE(std::find(out.begin(), out.end(), Fill(line, root)), out.end())
            << "missing: " << Fill(line, root) << "\n"
            << result.out;
    }
    for (const std::string& start : c.absent) {
        for (const std::string& line : out) {
            EXPECT_NE(line.rfind(Fill(start, root), 0), 0u) << line;
        }
    }
    std::map<unsigned, std::string> moved;
    for (const auto& [index, path] : c.moved) {
        moved[index] = Fill(path, root);
    }
    // Comparing whole maps also catches a torrent that was moved although the case expected it to
    // stay, which a lookup of the expected ones would miss.
    EXPECT_EQ(SavePaths(), moved);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveCaseTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The report, case by case: what each line says of each torrent, and the totals.
std::vector<Json::Value> ReadReport(const fs::path& file) {
    std::vector<Json::Value> objects;
    // Each line has to be a complete JSON document of its own. A line that fails to parse is
    // recorded as a failure but still takes its place in the result, so the count of objects stays
    // that of the lines.
    for (const std::string& line : SplitLines(ReadFile(file))) {
        Json::Value object;
        std::string errors;
        std::istringstream in(line);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &object, &errors)) << line;
        objects.push_back(object);
    }
    return objects;
}

// Outcome, path and file count are joined into one string per torrent, so that a mismatch prints
// as a readable difference between two maps.
struct ReportCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    // torrent name -> "<outcome> <mapped save path> <files written>"
    std::map<std::string, std::string> torrents;
    std::string totals;  // "moved skipped left no-data dry"
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

// "no-data" tells that the data was not found, not that the torrent stayed behind: t3 has 2 files
// when it was moved anyway and 0 when --skip-missing-data held it back. It is counted under
// no-data and not under moved or skipped, hence "3 0 0 1" in the last two cases. A dry run lists
// the 2 files it would write.
const ReportCase kReportCases[] = {
    {"Run",
     With(kMapped, {"--only", "path:{root}/new"}),
     0,
     {{"t0", "moved {root}/new/tv 2"},
      {"t1", "moved {root}/new/films 2"},
      {"t2", "left {root}/win/Downloads 0"},
      {"t3", "no-data {root}/new/gone 2"}},
     "2 0 1 1 false"},
    {"DryRun",
     With(kMapped, {"--dry-run"}),
     0,
     {{"t0", "moved {root}/new/tv 2"},
      {"t1", "moved {root}/new/films 2"},
      {"t2", "moved {root}/win/Downloads 2"},
      {"t3", "no-data {root}/new/gone 2"}},
     "3 0 0 1 true"},
    {"MissingDataSkipped",
     With(kMapped, {"--skip-missing-data"}),
     2,
     {{"t0", "moved {root}/new/tv 2"},
      {"t1", "moved {root}/new/films 2"},
      {"t2", "moved {root}/win/Downloads 2"},
      {"t3", "no-data {root}/new/gone 0"}},
     "3 0 0 1 false"},
};

class MoveReportTest : public MoveTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(MoveReportTest, OneLinePerTorrentThenTheTotals) {
    const ReportCase& c = GetParam();
    // Lies beside the target, not in it, so the report does not mix with the migrated files.
    const fs::path report = root / "report.jsonl";
    const ProgramResult result = Run(With(c.args, {"--report", report.string()}));
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::vector<Json::Value> objects = ReadReport(report);
    // One object per torrent, including those left behind, and the totals as the last. This must
    // hold before the loop and back() below rely on it.
    ASSERT_EQ(objects.size(), c.torrents.size() + 1) << ReadFile(report);
    std::map<std::string, std::string> torrents;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        const Json::Value& torrent = objects[i];
        const std::string name = torrent["name"].asString();
        // The names are "t" and the index, so "t2" gives 2, which leads to the expected hash and
        // original save path.
        const unsigned index = static_cast<unsigned>(std::stoul(name.substr(1)));
        EXPECT_EQ(torrent["info_hash"], Hash(index));
        EXPECT_EQ(torrent["source_id"], Hash(index));
        EXPECT_EQ(torrent["save_path"], kSavePaths[index]);
        // Both sides are booleans: a moved torrent must have no reason, and any other outcome must
        // give one.
        EXPECT_EQ(torrent["reason"].asString().empty(), torrent["outcome"] == "moved") << torrent;
        // A listed file must lie below the target and carry the torrent's hash in its name. The
        // slash after the target keeps a sibling such as "transmission2" from passing as a prefix
        // match.
        for (const Json::Value& file : torrent["files"]) {
            EXPECT_EQ(file.asString().rfind(target.string() + "/", 0), 0u) << file;
            EXPECT_NE(file.asString().find(Hash(index)), std::string::npos) << file;
        }
        torrents[name] = torrent["outcome"].asString() + " " +
                         torrent["mapped_save_path"].asString() + " " +
                         std::to_string(torrent["files"].size());
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, line] : c.torrents) {
        expected[name] = Fill(line, root);
    }
    EXPECT_EQ(torrents, expected);
    const Json::Value& totals = objects.back();
    // asString also turns numbers and booleans into text, giving for example "2 0 1 1 false".
    EXPECT_EQ(totals["totals"]["moved"].asString() + " " + totals["totals"]["skipped"].asString() +
                  " " + totals["totals"]["left"].asString() + " " +
                  totals["totals"]["no-data"].asString() + " " + totals["dry_run"].asString(),
              c.totals);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveReportTest, testing::ValuesIn(kReportCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(MoveTest, ReportNamesTheTorrentsThatFailed) {
    // Leaves t1 in the state file but without metainfo, so the program knows the torrent and
    // cannot read it.
    fs::remove(source / "state" / (Hash(1) + ".torrent"));
    const fs::path report = root / "report.jsonl";
    const ProgramResult result = Run(With(kMapped, {"--report", report.string()}));
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    const std::vector<Json::Value> objects = ReadReport(report);
    // Four torrents and the totals; the failed one keeps its line instead of dropping out of the
    // report.
    ASSERT_EQ(objects.size(), 5u);
    // The objects are const here, so a key that is absent, as on a line without an outcome, reads
    // as null and simply does not match.
    const auto failed = std::find_if(objects.begin(), objects.end(), [](const Json::Value& o) {
        return o["outcome"] == "skipped";
    });
    ASSERT_NE(failed, objects.end());
    EXPECT_EQ((*failed)["info_hash"], Hash(1));
    EXPECT_NE((*failed)["reason"].asString().find(Hash(1) + ".torrent"), std::string::npos);
    EXPECT_EQ(objects.back()["totals"]["skipped"], 1);
}

TEST_F(MoveTest, ReportNeverThroughALink) {
    const fs::path elsewhere = root / "elsewhere";
    WriteFile(elsewhere, "keep");
    fs::create_symlink(elsewhere, root / "report.jsonl");
    // The run is a real one, without --dry-run, so an unchanged target shows that the report's
    // path is refused before any torrent is written.
    const auto before = Snapshot(target);
    const ProgramResult result = Run({"--report", (root / "report.jsonl").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Unable to write the report: " + (root / "report.jsonl").string() +
                              ": is a symbolic link\n");
    EXPECT_EQ(ReadFile(elsewhere), "keep");
    EXPECT_EQ(Snapshot(target), before);
}

TEST_F(MoveTest, ReportReplacesAnEarlierOne) {
    const fs::path report = root / "report.jsonl";
    // The dry run comes first and changes nothing in the target, so the second run still finds all
    // its work to do. The dry_run flag tells which of the two wrote the report that is there now.
    ASSERT_EQ(Run({"--dry-run", "--report", report.string()}).status, 0);
    EXPECT_EQ(ReadReport(report).back()["dry_run"], true);
    ASSERT_EQ(Run({"--report", report.string()}).status, 0);
    EXPECT_EQ(ReadReport(report).back()["dry_run"], false);
    EXPECT_EQ(Snapshot(root).count("report.jsonl"), 1u);
    // The snapshot covers the whole root, so a temporary file left beside the report would be
    // found here.
    for (const auto& [name, content] : Snapshot(root)) {
        EXPECT_EQ(name.find("report.jsonl.tmp"), std::string::npos) << name;
    }
}

TEST_F(MoveTest, NoProgressLineWithoutATerminal) {
    const ProgramResult result = Run(kMapped);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // RunProgram captures the output, so it goes to no terminal. A carriage return would mean that
    // a line meant to be overwritten on screen had ended up in a log.
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
}

}  // namespace
