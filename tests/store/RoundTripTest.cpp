// Every (reader, writer) pair of the client registry: records written as the source client keeps
// them, read by its reader, written by the target's writer, and read back from the target's files,
// every Box field that both clients hold compared with the record it started from. A client that
// joins the registry joins this test by its entry here: what its directories hold and, until it
// has both a reader and a writer, how the test writes or reads its files without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DelugeSource.h"
#include "RoundTripRecords.h"
#include "io/MigrationTransaction.h"
#include "qbittorrent/QBittorrentSourcePieces.h"
#include "store/ClientRegistry.h"
#include "store/MemoryBudget.h"
#include "store/TorrentInHand.h"
#include "support/FakeBoxIterator.h"
#include "support/RewrittenTorrent.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;
using round_trip::BoxFields;

// What the test knows of one client of the registry.
struct ClientSupport {
    std::set<std::string> fields;  // of BoxFields(), those the client keeps exactly both ways
    // Makes dir an empty directory of the client, for its writer.
    std::function<void(const fs::path& dir)> makeEmpty;
    // Writes records as the client keeps them, for a client without a writer; else null.
    std::function<void(const fs::path& dir, const std::vector<Box>& records)> writeSource;
    // Reads the client's files back into records, for a client without a reader; else null.
    std::function<std::vector<Box>(const fs::path& dir)> readBack;
    // What the client's reader leaves out of a record by design, applied to the record a pair
    // starts from when the client's reader reads it (as the source or reading back); else null.
    std::function<void(Box& record)> asRead;
    // Of fields, those its writer cannot hold for a torrent without metadata.
    std::set<std::string> lostWithoutMetadata = {};
};

// Deluge takes no resume data for a magnet, where its dates and times are.
const std::set<std::string> kMagnetTimes = {"addedTime", "activeSeconds", "seedingSeconds",
                                            "downloadingSeconds", "lastActivityTime"};

// What every client keeps exactly; each pair compares at least these.
const std::set<std::string> kEveryClientsFields = {
    "infoHash",      "name",          "metadata", "savePath",
    "addedTime",     "completedTime", "paused",   "downloadedBytes",
    "uploadedBytes", "trackers",      "labels"};

// What the clients with per-file names, limits and times keep besides.
std::set<std::string> CommonAnd(const std::set<std::string>& more) {
    std::set<std::string> fields = kEveryClientsFields;
    for (const char* field : {"files", "pieces", "maxConnections", "ratioLimit",
                              "downloadSpeedLimit", "uploadSpeedLimit", "activeSeconds",
                              "seedingSeconds", "downloadingSeconds", "sequentialDownload"}) {
        fields.insert(field);
    }
    fields.insert(more.begin(), more.end());
    return fields;
}

const std::map<std::string, ClientSupport>& Support() {
    static const std::map<std::string, ClientSupport> support = {
        {"Deluge",
         {CommonAnd(
              {"completedSavePath", "lastActivityTime", "firstLastPiecesFirst", "queuePosition"}),
          [](const fs::path&) {},  // a directory that does not exist is a new one
          round_trip::WriteDelugeSource, nullptr, nullptr, kMagnetTimes}},
        {"Transmission",
         {CommonAnd({"lastActivityTime", "idleSeedingLimit"}), MakeTransmissionDir, nullptr,
          nullptr, nullptr}},
        // A piece with bytes of a skipped file is present only in libtorrent's ".parts" file,
        // which the qBittorrent reader does not pass on.
        {"qBittorrent",
         {CommonAnd(
              {"completedSavePath", "firstLastPiecesFirst", "queuePosition", "idleSeedingLimit"}),
          [](const fs::path&) {},  // a directory that does not exist is a new profile
          nullptr, nullptr, DropPiecesOfSkippedFiles}},
        // No limits, times active or per-file names (their pieces are hashed again), so neither
        // the files nor the pieces of a record with a renamed file come back.
        {"rTorrent",
         {kEveryClientsFields, [](const fs::path& dir) { fs::create_directories(dir); }, nullptr,
          nullptr, nullptr}},
    };
    return support;
}

const ClientSupport& SupportOf(ITorrentStateStore& store) {
    const auto found = Support().find(store.Name());
    if (found == Support().end()) {
        throw std::runtime_error("the round trip does not know " + store.Name());
    }
    return found->second;
}

std::vector<Box> Drain(IForwardIterator<Box>& boxes) {
    std::vector<Box> all;
    for (Box box; boxes.Next(box);) {
        all.push_back(box);
    }
    return all;
}

// Imports boxes into dir through store's writer and commits; every box must be moved.
void Import(ITorrentStateStore& store, const fs::path& dir,
            std::unique_ptr<IForwardIterator<Box>> boxes, MigrationTransaction& transaction,
            std::size_t expected) {
    std::ostringstream out, err;
    Reporter report(out, err, false);
    store.ImportBoxes(dir, std::move(boxes), transaction, report);
    transaction.Commit();
    EXPECT_EQ(report.GetTotals().moved, expected) << out.str();
    EXPECT_EQ(out.str() + err.str(), "");
}

// dir made to hold records as store's client keeps them.
void WriteSource(ITorrentStateStore& store, const fs::path& dir, const std::vector<Box>& records) {
    const ClientSupport& support = SupportOf(store);
    if (support.writeSource) {
        support.writeSource(dir, records);
        return;
    }
    ASSERT_TRUE(store.CanImport()) << store.Name() << " has neither a writer nor a test's";
    support.makeEmpty(dir);
    MigrationTransaction transaction(false);
    Import(store, dir, std::make_unique<FakeBoxIterator>(records), transaction, records.size());
}

std::vector<Box> ReadBack(ITorrentStateStore& store, const fs::path& dir) {
    const ClientSupport& support = SupportOf(store);
    if (support.readBack) {
        return support.readBack(dir);
    }
    MigrationTransaction transaction(false);
    std::ostringstream out, err;
    Reporter report(out, err, false);
    return Drain(*store.ExportBoxes(dir, transaction, report));
}

struct Pair {
    const ClientEntry* source;
    const ClientEntry* target;
};

std::vector<Pair> RegistryPairs() {
    std::vector<Pair> pairs;
    for (const ClientEntry& source : Clients()) {
        for (const ClientEntry& target : Clients()) {
            if (&source != &target && source.makeStore()->CanExport() &&
                target.makeStore()->CanImport()) {
                pairs.push_back({&source, &target});
            }
        }
    }
    return pairs;
}

TEST(RoundTripTest, EveryPairCarriesEveryFieldBothClientsHold) {
    const std::vector<Pair> pairs = RegistryPairs();
    ASSERT_FALSE(pairs.empty());
    const std::vector<Box> records = round_trip::Records();
    for (const Pair& pair : pairs) {
        const auto source = pair.source->makeStore();
        const auto target = pair.target->makeStore();
        SCOPED_TRACE(source->Name() + " -> " + target->Name());
        TempDir temp;
        const fs::path sourceDir = temp.path() / "source";
        const fs::path targetDir = temp.path() / "target";
        WriteSource(*source, sourceDir, records);
        SupportOf(*target).makeEmpty(targetDir);
        MigrationTransaction transaction(false);
        std::ostringstream out, err;
        Reporter report(out, err, false);
        Import(*target, targetDir, source->ExportBoxes(sourceDir, transaction, report), transaction,
               records.size());

        std::map<std::string, Box> back;
        for (Box& box : ReadBack(*target, targetDir)) {
            back.emplace(box.infoHash, std::move(box));
        }
        ASSERT_EQ(back.size(), records.size());
        const std::set<std::string>& from = SupportOf(*source).fields;
        const std::set<std::string>& to = SupportOf(*target).fields;
        std::vector<Box> expected = records;
        for (ITorrentStateStore* reader : {source.get(), target.get()}) {
            const ClientSupport& support = SupportOf(*reader);
            if (support.asRead && (reader == source.get() || !support.readBack)) {
                std::for_each(expected.begin(), expected.end(), support.asRead);
            }
        }
        std::size_t compared = 0;
        for (const round_trip::BoxField& field : BoxFields()) {
            if (from.count(field.name) == 0 || to.count(field.name) == 0) {
                continue;
            }
            ++compared;
            for (const Box& record : expected) {
                ASSERT_EQ(back.count(record.infoHash), 1u) << record.name;
                if (record.metainfo.empty() &&
                    SupportOf(*target).lostWithoutMetadata.count(field.name) != 0) {
                    continue;
                }
                EXPECT_EQ(field.show(back.at(record.infoHash)), field.show(record))
                    << record.name << ": " << field.name;
            }
        }
        EXPECT_GE(compared, kEveryClientsFields.size());
    }
}

// The ".torrent" files below dir, by name.
std::map<std::string, std::string> TorrentFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : Snapshot(dir)) {
        if (fs::path(name).extension() == ".torrent") {
            files[fs::path(name).filename().string()] = bytes;
        }
    }
    return files;
}

// A metainfo large enough to be mapped leaves every source as a mapping of its file, holding its
// size of the workers' memory budget, and every target gets it byte for byte, copied from that
// file; Transmission, which takes the trackers into its ".torrent", gets it rewritten around the
// same "info" dictionary when they were edited.
TEST(RoundTripTest, EveryPairCopiesALargeMetainfoFromTheSourcesFile) {
    const std::uint64_t length = (MetainfoBytes::kMappedFrom / 20 + 1) * round_trip::kPieceLength;
    Box large = round_trip::TorrentRecord("large.bin", {{"large.bin", length}},
                                          std::string(length / round_trip::kPieceLength, '1'));
    large.savePath = "/data";
    ASSERT_GE(large.metainfo.size(), MetainfoBytes::kMappedFrom);
    const std::vector<std::vector<std::vector<std::string>>> trackerCases = {
        {{"http://tracker.invalid/large.bin"}},  // the metainfo's own
        {{"http://edited.invalid/a"}, {"http://edited.invalid/b"}}};
    for (const Pair& pair : RegistryPairs()) {
        for (const auto& trackers : trackerCases) {
            const auto source = pair.source->makeStore();
            const auto target = pair.target->makeStore();
            SCOPED_TRACE(source->Name() + " -> " + target->Name() + ", " + trackers[0][0]);
            large.trackers = trackers;
            TempDir temp;
            const fs::path sourceDir = temp.path() / "source";
            const fs::path targetDir = temp.path() / "target";
            WriteSource(*source, sourceDir, {large});
            const std::map<std::string, std::string> sourceFiles = TorrentFiles(sourceDir);
            ASSERT_EQ(sourceFiles.size(), 1u);
            MemoryBudget budget(std::uint64_t{256} << 20);
            std::vector<Box> read;
            {
                const TorrentBudgetScope underBudget(budget);
                read = ReadBack(*source, sourceDir);
                // what a worker reading it would hold until it has written it
                EXPECT_EQ(budget.Taken(), sourceFiles.begin()->second.size());
            }
            ASSERT_EQ(read.size(), 1u);
            EXPECT_TRUE(read[0].metainfo == sourceFiles.begin()->second);
            EXPECT_TRUE(read[0].metainfo.Range(read[0].metainfo.View())) << "not mapped";
            SupportOf(*target).makeEmpty(targetDir);
            MigrationTransaction transaction(false);
            Import(*target, targetDir, std::make_unique<FakeBoxIterator>(read), transaction, 1);
            const std::map<std::string, std::string> targetFiles = TorrentFiles(targetDir);
            ASSERT_EQ(targetFiles.size(), 1u);
            const std::string expected =
                target->Name() == "Transmission"
                    ? RewrittenTorrentFile(read[0]).value_or(sourceFiles.begin()->second)
                    : sourceFiles.begin()->second;
            EXPECT_TRUE(targetFiles.begin()->second == expected) << "not the bytes expected";
        }
    }
}

// Every client of the registry is known here, and every field named exists.
TEST(RoundTripTest, KnowsEveryClientOfTheRegistry) {
    std::set<std::string> names;
    for (const round_trip::BoxField& field : BoxFields()) {
        names.insert(field.name);
    }
    for (const ClientEntry& client : Clients()) {
        const auto store = client.makeStore();
        const ClientSupport& support = SupportOf(*store);
        for (const std::string& field : support.fields) {
            EXPECT_EQ(names.count(field), 1u) << store->Name() << ": " << field;
        }
        EXPECT_TRUE(store->CanImport() || support.writeSource || !store->CanExport())
            << store->Name() << " is a source no test can write";
        EXPECT_TRUE(store->CanExport() || support.readBack || !store->CanImport())
            << store->Name() << " is a target no test can read back";
    }
}

}  // namespace
