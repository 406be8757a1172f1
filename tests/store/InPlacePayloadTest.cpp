/*
 * Checks how StageInPlacePayload treats a torrent's file that already lies at the save path, one
 * table row per situation. The single test builds the row's files in a temporary directory, stages
 * a box holding one file, commits the transaction, and compares what the transaction recorded with
 * the staged list and the returned payload. Expected values are derived from the row, so a new
 * situation needs only a new PayloadCase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/MigrationTransaction.h"
#include "store/InPlacePayload.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// One file of a torrent and what is on disk for it, below the save path.
struct PayloadCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    std::string name;
    Box::FileInfo file;
    std::vector<std::string> onDisk;  // files made first ("sub/" a folder)
    std::string renamedFrom;          // the rename staged (to file.path), or none
    bool createsEmpty;
    // Matters only when file.pathOnDisk is set; with an empty one, both values expect an empty
    // path.
    bool mapped;  // the box the target then sees still maps the file to pathOnDisk
};

// GoogleTest finds this by argument lookup and prints the name of a failing row instead of the
// struct's raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* out) {
    *out << c.name;
}

Box::FileInfo File(const std::string& path, std::uint64_t length, const std::string& pathOnDisk,
                   bool doNotDownload = false) {
    Box::FileInfo file;
    file.path = path;
    file.length = length;
    file.pathOnDisk = pathOnDisk;
    file.doNotDownload = doNotDownload;
    return file;
}

class InPlacePayloadTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(InPlacePayloadTest, StagesWhatTheTargetsClientWouldHaveLeft) {
    const PayloadCase& c = GetParam();
    TempDir temp;
    for (const std::string& name : c.onDisk) {
        // A trailing slash asks for a folder alone, which lets a row have the parent folder
        // present but the file missing.
        if (name.back() == '/') {
            fs::create_directories(temp.path() / name);
        } else {
            // The content is the same four bytes whatever length the row declares, 9 for d/x or 0
            // for d/e.
            WriteFile(temp.path() / name, "data");
        }
    }
    Box box;
    box.savePath = temp.path().string();
    box.files = {c.file};
    MigrationTransaction transaction(false, true);
    std::vector<fs::path> staged;
    const InPlacePayload payload = StageInPlacePayload(box, transaction, staged);
    transaction.Commit();

    using Renames = std::vector<std::pair<fs::path, fs::path>>;
    // The file's final name: the target of a rename, or the empty file to be created.
    const fs::path own = temp.path() / c.file.path;
    const Renames renames =
        c.renamedFrom.empty() ? Renames() : Renames{{temp.path() / c.renamedFrom, own}};
    EXPECT_EQ(transaction.PayloadRenames(), renames);
    EXPECT_EQ(transaction.EmptyFilesCreated(),
              c.createsEmpty ? std::vector<fs::path>{own} : std::vector<fs::path>());
    // Either step must leave exactly this one path in staged and in payload.last; a row with
    // neither expects both to be empty.
    const bool stepped = !c.renamedFrom.empty() || c.createsEmpty;
    EXPECT_EQ(staged, stepped ? std::vector<fs::path>{own} : std::vector<fs::path>());
    EXPECT_EQ(payload.last, stepped ? own : fs::path());
    // The payload carries a box of its own only in some cases; without one, the target sees the
    // original, so the check falls back to it.
    const Box& seen = payload.box ? *payload.box : box;
    EXPECT_EQ(seen.files[0].pathOnDisk, c.mapped ? c.file.pathOnDisk : "");
}

// In the first row d/x.part is renamed to d/x, so the mapping must be gone afterwards. In the
// third row d/x exists too, so nothing is renamed and the mapping to d/x.part stays. The d/e rows
// create a file only when it is wanted, absent, and its folder exists.
INSTANTIATE_TEST_SUITE_P(
    Files, InPlacePayloadTest,
    testing::Values(
        PayloadCase{"PartialFileGetsItsName",
                    File("d/x", 9, "d/x.part"),
                    {"d/x.part"},
                    "d/x.part",
                    false,
                    false},
        PayloadCase{
            "FileNotOnDiskIsNotMapped", File("d/x", 9, "d/x.part"), {"d/"}, "", false, false},
        PayloadCase{"BothNamesTakenStaysAsItIs",
                    File("d/x", 9, "d/x.part"),
                    {"d/x.part", "d/x"},
                    "",
                    false,
                    true},
        PayloadCase{"MissingEmptyFileIsCreated", File("d/e", 0, ""), {"d/"}, "", true, false},
        PayloadCase{"EmptyFileThereStays", File("d/e", 0, ""), {"d/e"}, "", false, false},
        PayloadCase{
            "UnwantedEmptyFileIsNotCreated", File("d/e", 0, "", true), {"d/"}, "", false, false},
        PayloadCase{
            "EmptyFileOfAMissingFolderIsNotCreated", File("d/e", 0, ""), {}, "", false, false},
        PayloadCase{"FileWithoutAPathIsLeftAlone", File("", 0, ""), {"d/"}, "", false, false}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

}  // namespace
