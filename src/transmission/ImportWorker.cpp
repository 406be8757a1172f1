#include "transmission/ImportWorker.h"

#include <sched.h>

#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "codec/BencodeCodec.h"
#include "common/Exception.h"
#include "common/Printable.h"
#include "transmission/ResumeRecord.h"

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kInfoHashPrefix = 16;

void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Opens path, records it as staged, encodes value into it and flushes, so that a failed write
// (a full disk) is thrown here, as Exception "Unable to write: <path>", rather than lost when
// the stream is closed.
void WriteBencoded(const boost::filesystem::path& path, const Json::Value& value,
                   BencodeCodec& codec, IFileStreamProvider& fileStreamProvider,
                   std::vector<boost::filesystem::path>& staged) {
    std::unique_ptr<std::ostream> stream = fileStreamProvider.OpenWrite(path);
    staged.push_back(path);
    try {
        codec.Encode(*stream, value);
        stream->flush();
    } catch (const std::ios_base::failure&) {
        throw Exception("Unable to write: " + path.string());
    }
}

void ImportBox(const boost::filesystem::path& configDir, const Box& box, BencodeCodec& codec,
               IFileStreamProvider& fileStreamProvider,
               std::vector<boost::filesystem::path>& staged) {
    const Json::Value record = BuildResumeRecord(box);
    const std::string stem = TorrentFileStem(record["name"].asString(), box.infoHash);
    WriteBencoded(configDir / "torrents" / (stem + ".torrent"), box.torrent, codec,
                  fileStreamProvider, staged);
    WriteBencoded(configDir / "resume" / (stem + ".resume"), record, codec, fileStreamProvider,
                  staged);
}

void ReportFailure(const std::exception& error) {
    std::cout << ("xxx: " + std::string(error.what()) + "\n") << std::flush;
}

}  // namespace

unsigned WorkerCount(unsigned hardwareThreads) {
    return hardwareThreads == 0 ? 1 : hardwareThreads;
}

unsigned UsableHardwareThreads() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&cpus));
    }
    return std::thread::hardware_concurrency();
}

void RunWorkers(unsigned count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    try {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            threads.emplace_back(work);
        }
    } catch (...) {
        JoinAll(threads);
        throw;
    }
    JoinAll(threads);
}

std::string TorrentFileStem(const std::string& name, const std::string& infoHash) {
    const std::string stem = name + "." + infoHash.substr(0, kInfoHashPrefix);
    if (name.empty() || stem == ".." ||
        stem.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        throw Exception("Torrent name is not a single file name: \"" + Printable(stem) + "\"");
    }
    if (stem.size() + std::string(".torrent").size() > kMaxFileNameBytes) {
        throw Exception("Torrent file name is longer than 255 bytes: \"" + Printable(stem) + "\"");
    }
    return stem;
}

void ImportWorker(const boost::filesystem::path& configDir, IForwardIterator<Box>& boxes,
                  IFileStreamProvider& fileStreamProvider) {
    BencodeCodec codec;
    Box box;
    for (;;) {
        std::vector<boost::filesystem::path> staged;
        try {
            staged.reserve(2);
            if (!boxes.Next(box)) {
                return;
            }
            ImportBox(configDir, box, codec, fileStreamProvider, staged);
        } catch (const std::exception& error) {
            for (const boost::filesystem::path& file : staged) {
                fileStreamProvider.Discard(file);
            }
            ReportFailure(error);
        }
    }
}
