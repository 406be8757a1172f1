// A disk that fills up while the Transmission store writes through the migration transaction:
// every write stream fails once it has passed a number of bytes to the file. For every such
// number, the committed target holds no cut-short file, and without --no-backup every file it
// held before is still there or backed up.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <streambuf>
#include <string>

#include "io/MigrationTransaction.h"
#include "support/FakeBoxIterator.h"
#include "support/Snapshot.h"
#include "support/TempDir.h"
#include "support/TransmissionWorker.h"

namespace {

namespace fs = boost::filesystem;

// Passes bytes on to a file stream until limit bytes have gone through, then fails, as a file
// system that has run out of space does: what came before the limit is in the file.
class LimitedBuffer : public std::streambuf {
public:
    LimitedBuffer(std::unique_ptr<std::ostream> file, std::size_t limit)
        : file(std::move(file)), limit(limit) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (written == limit) {
            return traits_type::eof();
        }
        file->put(traits_type::to_char_type(c));
        ++written;
        return c;
    }
    int sync() override { return file->flush() ? 0 : -1; }

private:
    std::unique_ptr<std::ostream> file;
    std::size_t limit;
    std::size_t written = 0;
};

class LimitedStream : public std::ostream {
public:
    LimitedStream(std::unique_ptr<std::ostream> file, std::size_t limit)
        : std::ostream(nullptr), buffer(std::move(file), limit) {
        rdbuf(&buffer);
        exceptions(std::ios_base::failbit | std::ios_base::badbit);
    }

private:
    LimitedBuffer buffer;
};

// The transaction, with every write stream failing after limit bytes.
class DiskFullProvider : public IFileStreamProvider {
public:
    DiskFullProvider(MigrationTransaction& transaction, std::size_t limit)
        : transaction(transaction), limit(limit) {}

    std::unique_ptr<std::istream> OpenRead(const fs::path& path) override {
        return transaction.OpenRead(path);
    }
    std::unique_ptr<std::ostream> OpenWrite(const fs::path& path) override {
        return std::make_unique<LimitedStream>(transaction.OpenWrite(path), limit);
    }
    void Discard(const fs::path& path) override { transaction.Discard(path); }
    void StageRemoval(const fs::path& path) override { transaction.StageRemoval(path); }
    void CreateDirectories(const fs::path& dir) override { transaction.CreateDirectories(dir); }

private:
    MigrationTransaction& transaction;
    std::size_t limit;
};

// The info-hashes, which name the files, of a torrent the target already holds and a new one.
const char kOldHash[] = "0123456789abcdef0123456789abcdef01234567";
const char kNewHash[] = "fedcba9876543210fedcba9876543210fedcba98";

std::vector<Box> Boxes() {
    return {MakeTorrentBox("old", kOldHash), MakeTorrentBox("new", kNewHash)};
}

// Imports Boxes() into dir as one worker of the Transmission store, each write failing after
// limit bytes, and commits. Returns what the worker printed.
std::string Import(const fs::path& dir, bool noBackup, std::size_t limit) {
    MigrationTransaction transaction(noBackup);
    DiskFullProvider provider(transaction, limit);
    FakeBoxIterator boxes(Boxes());
    testing::internal::CaptureStdout();
    TransmissionWorker(dir, boxes, provider);
    const std::string output = testing::internal::GetCapturedStdout();
    transaction.Commit();
    return output;
}

class FailingWriteTest : public testing::TestWithParam<bool> {
protected:
    // The files of a complete import, and the target with old files of the first torrent.
    FailingWriteTest() {
        const fs::path reference = temp.path() / "reference";
        MakeTransmissionDir(reference);
        EXPECT_EQ(Import(reference, false, std::numeric_limits<std::size_t>::max()), "");
        complete = Snapshot(reference);
        for (const auto& [name, content] : complete) {
            if (name.find(kOldHash) != std::string::npos) {
                old[name] = "old " + name;
            }
        }
        EXPECT_EQ(complete.size(), 4u);
        EXPECT_EQ(old.size(), 2u);
    }

    std::size_t LargestFile() const {
        std::size_t largest = 0;
        for (const auto& [name, content] : complete) {
            largest = std::max(largest, content.size());
        }
        return largest;
    }

    TempDir temp;
    std::map<std::string, std::string> complete;
    std::map<std::string, std::string> old;
};

TEST_P(FailingWriteTest, NoCutShortFileIsCommitted) {
    const bool noBackup = GetParam();
    for (std::size_t limit = 0; limit <= LargestFile(); ++limit) {
        SCOPED_TRACE("writes fail after " + std::to_string(limit) + " bytes");
        const fs::path dir = temp.path() / ("target" + std::to_string(limit));
        MakeTransmissionDir(dir);
        for (const auto& [name, content] : old) {
            WriteFile(dir / name, content);
        }
        const std::string output = Import(dir, noBackup, limit);
        const auto after = Snapshot(dir);
        for (const auto& [name, content] : complete) {
            const bool isOld = old.count(name) != 0;
            const auto found = after.find(name);
            if (found == after.end()) {
                // Only with --no-backup, where the failed write had already replaced it.
                EXPECT_TRUE(noBackup || !isOld) << name << " was lost";
                continue;
            }
            EXPECT_TRUE(found->second == content || (isOld && found->second == old.at(name)))
                << name << " holds " << found->second.size() << " bytes";
            const auto backup = after.lower_bound(name + ".bak.");
            const bool backedUp =
                backup != after.end() && backup->first.rfind(name + ".bak.", 0) == 0;
            EXPECT_EQ(backedUp, !noBackup && isOld && found->second == content) << name;
            if (backedUp) {
                EXPECT_EQ(backup->second, old.at(name));
            }
        }
        std::size_t expectedCount = 0;
        for (const auto& [name, content] : after) {
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
            expectedCount += complete.count(name);
        }
        const bool everyWriteFits = limit >= LargestFile();
        EXPECT_EQ(output.empty(), everyWriteFits) << output;
        if (everyWriteFits) {
            EXPECT_EQ(expectedCount, complete.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backup, FailingWriteTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "NoBackup" : "WithBackups";
                         });

}  // namespace
