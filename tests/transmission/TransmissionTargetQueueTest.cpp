// What the Transmission target writes beside each torrent's files: queue.json for Transmission 4,
// and no hybrid torrent for a directory Transmission 3.00 set up.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

#include "io/MigrationTransaction.h"
#include "support/FakeBoxIterator.h"
#include "support/TempDir.h"
#include "support/TransmissionWorker.h"
#include "transmission/TransmissionTargetQueue.h"

namespace {

namespace fs = boost::filesystem;

// The outcome of the parse is not checked: for the empty text that stands for no queue.json, the
// value is passed on as the reader leaves it.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    // The builder hands over ownership of the reader, so it has to be held for deletion.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// Sets just the two fields that decide the order. No position means the torrent is not queued.
Box Queued(std::optional<std::int64_t> position, std::int64_t added) {
    Box box;
    box.queuePosition = position;
    box.addedTime = added;
    return box;
}

struct QueueCase {
    const char* name;
    const char* existing;  // queue.json's text there, "" for none
    const char* merged;
};

class QueueMerge : public testing::TestWithParam<QueueCase> {};

// Written: a.torrent (position 1), b.torrent (position 0, added later than c), c.torrent
// (position 0), d.torrent (not queued).
TEST_P(QueueMerge, KeepsTheOthersFirstThenTheQueuedByPosition) {
    TransmissionTargetQueue queue;
    queue.Add(Queued(1, 10), "a.torrent");
    queue.Add(Queued(0, 30), "b.torrent");
    queue.Add(Queued(0, 20), "c.torrent");
    queue.Add(Queued(std::nullopt, 0), "d.torrent");
    EXPECT_TRUE(queue.HasQueued());
    // Position comes first and the added time breaks ties: c and b share position 0, and c was
    // added at 20 against 30, which gives c, b, a.
    EXPECT_EQ(queue.Merged(Parse(GetParam().existing)), GetParam().merged);
}

// In the second case d and a leave their old places because they are written anew: a returns at
// its queue position, d is not queued and drops out. Entries of other torrents keep their order in
// front. JSON that is not a list counts as an empty queue.
INSTANTIATE_TEST_SUITE_P(
    Existing, QueueMerge,
    testing::Values(
        QueueCase{"None", "", R"(["c.torrent","b.torrent","a.torrent"])"},
        QueueCase{"OthersAndRewritten", R"(["x.torrent","d.torrent","a.torrent","y.magnet"])",
                  R"(["x.torrent","y.magnet","c.torrent","b.torrent","a.torrent"])"},
        QueueCase{"NotAList", R"({"x.torrent": 1})", R"(["c.torrent","b.torrent","a.torrent"])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueueMerge, NothingQueuedLeavesTheFileAlone) {
    TransmissionTargetQueue queue;
    queue.Add(Queued(std::nullopt, 0), "d.torrent");
    EXPECT_FALSE(queue.HasQueued());
}

// The settings.json files that transmission-daemon 3.00 and 4.1 wrote for the fixtures.
TEST(TransmissionVersion, TellsASettingsFileOfTransmission3) {
    const fs::path data = TM_TEST_DATA;
    EXPECT_TRUE(WrittenBeforeTransmission4(
        ReadFile(data / "transmission300" / "config" / "settings.json")));
    EXPECT_FALSE(
        WrittenBeforeTransmission4(ReadFile(data / "transmission41" / "config" / "settings.json")));
    // None of these is an object with that key: the last two contain the word, but in a list and
    // in a text that breaks off. A plain text search would get them wrong.
    for (const char* text : {"", "{}", "[\"prefetch-enabled\"]", "{\"prefetch-enabled\": "}) {
        EXPECT_FALSE(WrittenBeforeTransmission4(text)) << text;
    }
}

class HybridTarget : public testing::TestWithParam<const char*> {};

// Both written into a directory the daemon set up (its settings.json), through a real transaction:
// a hybrid and a queued torrent.
TEST_P(HybridTarget, OnlyTransmission4TakesAHybrid) {
    TempDir dir;
    MakeTransmissionDir(dir.path());
    // The parameter is both the name of the fixture directory and the choice of expectations
    // below.
    const std::string set = GetParam();
    fs::copy_file(fs::path(TM_TEST_DATA) / set / "config" / "settings.json",
                  dir.path() / "settings.json");
    Box hybrid = MakeTorrentBox("hybrid", std::string(40, 'a'));
    // A v2 hash beside the v1 hash is what makes this box a hybrid.
    hybrid.infoHashV2 = std::string(64, 'b');
    Box plain = MakeTorrentBox("plain", std::string(40, 'c'));
    plain.queuePosition = 0;
    FakeBoxIterator boxes({hybrid, plain});
    std::string out;
    {
        MigrationTransaction transaction(false);
        testing::internal::CaptureStdout();
        // Output is captured around the worker alone, so that the later comparison with an empty
        // string sees nothing else.
        TransmissionWorker(dir.path(), boxes, transaction);
        out = testing::internal::GetCapturedStdout();
        transaction.Commit();
    }
    const bool written = fs::exists(dir.path() / "torrents" / (hybrid.infoHash + ".torrent"));
    if (set == "transmission300") {
        EXPECT_FALSE(written);
        EXPECT_NE(out.find("Transmission 3.00 cannot read the metainfo of a v1+v2 hybrid torrent"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_TRUE(written);
        EXPECT_EQ(out, "");
    }
    // Checked for both versions: queue.json is written in the 3.00 directory too. The hybrid has
    // no queue position, so the list holds the plain torrent alone either way.
    EXPECT_EQ(ReadFile(dir.path() / "queue.json"), "[\"" + plain.infoHash + ".torrent\"]");
}

// A new value needs a settings.json under the test data, and any name but the first is expected to
// accept hybrids.
INSTANTIATE_TEST_SUITE_P(Versions, HybridTarget,
                         testing::Values("transmission300", "transmission41"));

}  // namespace
