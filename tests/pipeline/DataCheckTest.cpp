/*
 * Writes a small payload into a temporary directory, describes it with a Box and checks what
 * FindMissingData reports. Each case changes the box, the files or both after they have been set
 * up to match, and names the expected problem or none. The cases show that a file matters if it is
 * wanted and holds data marked present, and that the first such file that does not fit is the one
 * reported. CompleteBox, OnlyFirstBlock and the cases all count on the same layout of seven
 * blocks, so a change to kFiles touches them all.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/DataCheck.h"
#include "support/JsonBencode.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

namespace {

const std::uint32_t kBlock = 16384;

// A torrent "pay" of files a (3 blocks and a bit), b (one block) and c (2 blocks), in that
// order, under the save path; with all or some of its blocks present.
struct PayloadFile {
    std::string name;
    std::uint64_t length;
    std::string attr = "";  // BEP 47 attributes
};

// 49252 + 16384 + 32768 = 98404 bytes, which is 7 blocks, the last holding 100 bytes. Because a
// ends 100 bytes into block 3, blocks 3 and 4 each span two files.
const std::vector<PayloadFile> kFiles = {{"a", 3 * kBlock + 100}, {"b", kBlock}, {"c", 2 * kBlock}};

std::string Metainfo(const std::vector<PayloadFile>& files, const Json::Value& extra = {}) {
    Json::Value info;
    info["name"] = "pay";
    info["piece length"] = kBlock;
    // A single filler hash, though the payload has seven pieces, and the files hold nothing but
    // 'x'. The complete payload still passes, so the check goes by paths and lengths, not by
    // contents.
    info["pieces"] = std::string(20, 'p');
    for (const PayloadFile& file : files) {
        Json::Value entry(Json::objectValue);
        entry["length"] = Json::UInt64(file.length);
        entry["path"].append(file.name);
        if (!file.attr.empty()) {
            entry["attr"] = file.attr;
        }
        info["files"].append(entry);
    }
    // Added last, so extra can replace a key set above. The default is a null value, which has no
    // members. With no files and a "length" in extra, the result is a single-file torrent.
    for (const std::string& key : extra.getMemberNames()) {
        info[key] = extra[key];
    }
    Json::Value metainfo;
    metainfo["info"] = info;
    return Bencode(metainfo);
}

// Everything present: one run of done blocks over the whole payload.
Box CompleteBox(const fs::path& savePath) {
    Box box;
    box.infoHash = std::string(40, 'a');
    box.name = "pay";
    box.metainfo = Metainfo(kFiles);
    box.savePath = savePath.string();
    box.blockSize = kBlock;
    std::uint64_t total = 0;
    for (const PayloadFile& file : kFiles) {
        box.files.push_back({});
        // Only the length is set. With path and pathOnDisk left empty, the place of a file follows
        // from the names in the metainfo.
        box.files.back().length = file.length;
        total += file.length;
    }
    // Rounded up: (98404 + 16383) / 16384 gives 7.
    box.blocks.Append({true, 0}, (total + kBlock - 1) / kBlock);
    return box;
}

void WriteSized(const fs::path& file, std::uint64_t size) {
    // Cases call this again on a payload file to make it shorter or longer.
    WriteFile(file, std::string(size, 'x'));
}

// The payload as a client leaves it: every file at its full length.
void WritePayload(const fs::path& savePath) {
    for (const PayloadFile& file : kFiles) {
        WriteSized(savePath / "pay" / file.name, file.length);
    }
}

struct Case {
    // Also becomes the name of the gtest case, so it must be unique and made of letters, digits
    // and underscores.
    std::string name;
    std::function<void(Box&, const fs::path& savePath)> change;  // after the payload is written
    // No value means that nothing may be reported.
    std::optional<std::string> problem;  // Describe() with "{save}" for the save path
};

// gtest finds this through the namespace of Case and prints the name in place of the raw bytes of
// the object.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The blocks: file a's first block alone present, then nothing.
void OnlyFirstBlock(Box& box) {
    // Without this the new runs would be added after the seven done blocks that are already there.
    box.blocks.clear();
    box.blocks.Append({true, 0}, 1);
    box.blocks.Append({false, 0}, 6);
}

const Case kCases[] = {
    {"AllThere", [](Box&, const fs::path&) {}, std::nullopt},
    {"SavePathWithTrailingSeparator", [](Box& box, const fs::path&) { box.savePath += "/"; },
     std::nullopt},
    {"FileMissing", [](Box&, const fs::path& save) { fs::remove(save / "pay" / "b"); },
     "{save}/pay/b: No such file or directory"},
    {"LastFileOfTheFolderMissing",
     [](Box&, const fs::path& save) { fs::remove(save / "pay" / "c"); },
     "{save}/pay/c: No such file or directory"},
    {"FileInAnotherFolderThenBack",
     [](Box& box, const fs::path& save) {
         fs::create_directory(save / "other");
         fs::rename(save / "pay" / "b", save / "other" / "b");
         // b is found in its new folder, and then c has to be looked for in "pay" again. A result
         // remembered for the last folder must not be carried over to the next file.
         box.files[1].path = "other/b";
         fs::remove(save / "pay" / "c");
     },
     "{save}/pay/c: No such file or directory"},
    {"FolderMissing", [](Box&, const fs::path& save) { fs::remove_all(save / "pay"); },
     "{save}/pay/a: No such file or directory"},
    {"SavePathElsewhere",
     [](Box& box, const fs::path& save) { box.savePath = (save / "elsewhere").string(); },
     "{save}/elsewhere/pay/a: No such file or directory"},
    {"FileShort", [](Box&, const fs::path& save) { WriteSized(save / "pay" / "c", kBlock); },
     "{save}/pay/c: 16384 bytes, the torrent's file has 32768"},
    {"FileLong", [](Box&, const fs::path& save) { WriteSized(save / "pay" / "b", kBlock + 1); },
     "{save}/pay/b: 16385 bytes, the torrent's file has 16384"},
    {"FolderInPlaceOfFile",
     [](Box&, const fs::path& save) {
         // The file has to go first, because a directory cannot be created over it.
         fs::remove(save / "pay" / "b");
         fs::create_directory(save / "pay" / "b");
     },
     "{save}/pay/b: not a regular file"},
    {"UnwantedFileMissing",
     [](Box& box, const fs::path& save) {
         fs::remove(save / "pay" / "b");
         // The blocks of b are still marked done. Being unwanted is enough to excuse the file.
         box.files[1].doNotDownload = true;
     },
     std::nullopt},
    {"FileWithoutBlocksMissing",
     [](Box& box, const fs::path& save) {
         // Block 0 lies wholly in a, so b and c hold no present data and may be absent.
         OnlyFirstBlock(box);
         fs::remove(save / "pay" / "b");
         fs::remove(save / "pay" / "c");
     },
     std::nullopt},
    {"PartialFileAsLongAsItsData",
     [](Box& box, const fs::path& save) {
         OnlyFirstBlock(box);
         // a is 49252 bytes long in the torrent, but its present data ends at 16384, so this
         // length will do. The next case is one byte short of it.
         WriteSized(save / "pay" / "a", kBlock);
     },
     std::nullopt},
    {"PartialFileShorterThanItsData",
     [](Box& box, const fs::path& save) {
         OnlyFirstBlock(box);
         WriteSized(save / "pay" / "a", kBlock - 1);
     },
     "{save}/pay/a: 16383 bytes, its data present reaches to byte 16384"},
    {"BlockAcrossTwoFilesNeedsBoth",
     [](Box& box, const fs::path& save) {
         // Block 3 holds a's last 100 bytes and b's first 16,284.
         box.blocks.clear();
         box.blocks.Append({false, 0}, 3);
         box.blocks.Append({true, 0}, 1);
         box.blocks.Append({false, 0}, 3);
         // a passes at its full length, so the report is about b, whose share of block 3 is bytes
         // 0 to 16283.
         WriteSized(save / "pay" / "b", 100);
     },
     "{save}/pay/b: 100 bytes, its data present reaches to byte 16284"},
    {"PartName",
     [](Box& box, const fs::path& save) {
         fs::rename(save / "pay" / "c", save / "pay" / "c.part");
         // pathOnDisk says where the data lies now and is used in place of the name in the
         // metainfo.
         box.files[2].pathOnDisk = "pay/c.part";
     },
     std::nullopt},
    {"PartNameMissing", [](Box& box, const fs::path&) { box.files[2].pathOnDisk = "pay/c.part"; },
     "{save}/pay/c.part: No such file or directory"},
    {"RenamedFile",
     [](Box& box, const fs::path& save) {
         fs::rename(save / "pay" / "a", save / "pay" / "new a");
         box.files[0].path = "pay/new a";
     },
     std::nullopt},
    {"RenamedFileMissing", [](Box& box, const fs::path&) { box.files[0].path = "pay/new a"; },
     "{save}/pay/new a: No such file or directory"},
    {"PadFileIsOnNoDisk",
     [](Box& box, const fs::path& save) {
         std::vector<PayloadFile> files = kFiles;
         // A pad file still takes up its bytes in the payload, so b keeps its length and its
         // blocks. It is just not expected on disk.
         files[1].attr = "p";
         box.metainfo = Metainfo(files);
         fs::remove(save / "pay" / "b");
     },
     std::nullopt},
    {"Utf8NamePreferred",
     [](Box& box, const fs::path& save) {
         // The metainfo keeps "name" as "pay" too, so this passes only if "name.utf-8" wins.
         fs::rename(save / "pay", save / "pay-utf8");
         Json::Value extra;
         extra["name.utf-8"] = "pay-utf8";
         box.metainfo = Metainfo(kFiles, extra);
     },
     std::nullopt},
    {"SingleFileTorrent",
     [](Box& box, const fs::path& save) {
         Json::Value extra;
         extra["length"] = Json::UInt64(kBlock);
         box.metainfo = Metainfo({}, extra);
         box.files.resize(1);
         box.files[0].length = kBlock;
         box.blocks.clear();
         box.blocks.Append({true, 0}, 1);
         fs::remove(save / "pay" / "a");
         fs::remove(save / "pay" / "b");
         fs::remove(save / "pay" / "c");
         // Removes a directory only when it is empty, so the three files go before it. A
         // single-file torrent lies directly under the save path, with no folder around it.
         fs::remove(save / "pay");
     },
     "{save}/pay: No such file or directory"},
    {"MagnetWithoutMetadata",
     [](Box& box, const fs::path& save) {
         // The blocks still say done, but without metainfo there are no file names to look for.
         box.metainfo.clear();
         fs::remove_all(save / "pay");
     },
     std::nullopt},
    {"CompletionUnknown",
     [](Box& box, const fs::path& save) {
         // Here the done blocks are no firm claim, so missing files are not held against the
         // torrent.
         box.completionUnknown = true;
         fs::remove_all(save / "pay");
     },
     std::nullopt},
    {"RelativeSavePath", [](Box& box, const fs::path&) { box.savePath = "pay-elsewhere"; },
     "pay-elsewhere: not a path of this machine"},
    {"UnmappedWindowsSavePath", [](Box& box, const fs::path&) { box.savePath = "C:\\Downloads"; },
     "C:\\Downloads: not a path of this machine"},
    {"UnmappedWindowsSavePathNothingPresent",
     [](Box& box, const fs::path&) {
         box.savePath = "C:\\Downloads";
         // With no block present the save path is not judged at all, unlike in the case before.
         box.blocks.clear();
     },
     std::nullopt},
    {"NoSavePath", [](Box& box, const fs::path&) { box.savePath.clear(); }, std::nullopt},
    {"MetainfoUnreadable",
     [](Box& box, const fs::path& save) {
         // Files cannot be named from this, and the check then reports nothing instead of failing.
         box.metainfo = "not bencoding";
         fs::remove_all(save / "pay");
     },
     std::nullopt},
};

class DataCheckTest : public testing::TestWithParam<Case> {};

TEST_P(DataCheckTest, FindsWhatIsMissing) {
    const Case& c = GetParam();
    TempDir dir;
    WritePayload(dir.path());
    Box box = CompleteBox(dir.path());
    // Comes after both the payload and the box are complete, so a case states just its own
    // difference.
    c.change(box, dir.path());
    const std::optional<MissingData> missing = FindMissingData(box);
    // Has to stop the test on a mismatch, since c.problem is dereferenced below whenever something
    // is missing.
    ASSERT_EQ(missing.has_value(), c.problem.has_value()) << (missing ? missing->Describe() : "");
    if (missing) {
        std::string expected = *c.problem;
        // Some expected texts carry no placeholder, such as those for a save path that is not of
        // this machine. The 6 is the length of "{save}".
        if (expected.find("{save}") != std::string::npos) {
            expected.replace(expected.find("{save}"), 6, dir.path().string());
        }
        EXPECT_EQ(missing->Describe(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataCheckTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(DataCheckDescribeTest, ControlBytesInThePathEscaped) {
    // Built by hand, so no file with such a name is needed. The newline, byte 0x0A, must come out
    // as the four characters \x0A, which keeps the message on one line.
    MissingData missing{MissingData::Kind::Unreachable, "/srv/a\nb", ENOENT, 0, 0, 0};
    EXPECT_EQ(missing.Describe(), "/srv/a\\x0Ab: No such file or directory");
}

}  // namespace
