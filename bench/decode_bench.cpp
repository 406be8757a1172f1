// Times the decoders alone on a Deluge state directory.
//
//   decode_bench STATE_DIR [REPEAT]
//   decode_bench --start CONFIG_DIR [REPEAT]
//
// Reads "torrents.fastresume", "torrents.state" and every ".torrent" file of STATE_DIR into
// memory, then decodes them REPEAT times (default 5) and prints one JSON object on standard
// output: for each input its byte count and the median time in seconds, the same keys as
// py_decode.py prints. Only the decoding is timed: bencode is decoded from the bytes in place,
// as the tool decodes fast-resume entries and metainfo files; a pickle decoder takes its own copy
// of the bytes, made before the clock starts, as the tool hands it the file's bytes. Freeing the
// decoded documents is timed apart ("state_free"). "decoded_rss" is the growth of the resident
// set while the decoded fast-resume and state documents are held. Errors end the program with a
// message on standard error and status 1.
//
// With --start it times what the tool does on one thread before any worker starts, for the Deluge
// configuration directory CONFIG_DIR: DelugeStateStore::ExportBoxes, which reads and decodes both
// state files (page cache warm), and prints {"bytes": <both files' size>, "seconds": <median>}.

#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/PickleDecoder.h"
#include "deluge/DelugeStateStore.h"
#include "io/MigrationTransaction.h"
#include "store/Reporter.h"

namespace {

namespace fs = boost::filesystem;

std::string ReadFile(const fs::path& path) {
    fs::ifstream stream(path, std::ios::binary);
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

std::vector<std::string> ReadTorrentFiles(const fs::path& stateDir) {
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(stateDir)) {
        if (entry.path().extension() == ".torrent") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const fs::path& path : paths) {
        texts.push_back(ReadFile(path));
    }
    return texts;
}

std::size_t TotalSize(const std::vector<std::string>& texts) {
    std::size_t total = 0;
    for (const std::string& text : texts) {
        total += text.size();
    }
    return total;
}

// Seconds spent decoding every text once, each a whole document; the documents are freed after
// the clock stops, and the seconds that takes are added to freeing.
template <typename Decode>
double TimeDecodeAll(const std::vector<std::string>& texts, Decode decode, double& freeing) {
    std::vector<Document> documents;
    documents.reserve(texts.size());
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) {
        documents.push_back(decode(text));
    }
    const auto decoded = std::chrono::steady_clock::now();
    documents.clear();
    const std::chrono::duration<double> elapsed = decoded - start;
    freeing += std::chrono::duration<double>(std::chrono::steady_clock::now() - decoded).count();
    return elapsed.count();
}

// The median of repeat measurements, each the seconds one call of measure returns.
double Median(int repeat, const std::function<double()>& measure) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        times.push_back(measure());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double BencodeTime(int repeat, const std::vector<std::string>& texts) {
    double freeing = 0;
    return Median(repeat, [&] {
        return TimeDecodeAll(
            texts, [](const std::string& text) { return DecodeBencodeView(text); }, freeing);
    });
}

// Median seconds of pickle decoding, and (in freeing) the median seconds of freeing the result.
double PickleTime(int repeat, const std::string& text, double& freeing) {
    std::vector<double> frees;
    const double seconds = Median(repeat, [&] {
        std::vector<std::string> copy{text};  // made before the clock starts
        std::vector<Document> documents;
        const auto start = std::chrono::steady_clock::now();
        documents.push_back(DecodePickle(std::move(copy[0])));
        const auto decoded = std::chrono::steady_clock::now();
        documents.clear();
        frees.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - decoded).count());
        return std::chrono::duration<double>(decoded - start).count();
    });
    std::sort(frees.begin(), frees.end());
    freeing = frees[frees.size() / 2];
    return seconds;
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::string> MemberStrings(const Value& dictionary) {
    std::vector<std::string> texts;
    for (const Member* member = dictionary.MembersBegin(); member != dictionary.MembersEnd();
         ++member) {
        texts.emplace_back(member->value.AsBytes());
    }
    return texts;
}

void PrintResult(const char* key, std::size_t bytes, double seconds, bool last = false) {
    std::printf("\"%s\": {\"bytes\": %zu, \"seconds\": %.6f}%s", key, bytes, seconds,
                last ? "" : ", ");
}

int Run(const fs::path& stateDir, int repeat) {
    const std::vector<std::string> fastresume{ReadFile(stateDir / "torrents.fastresume")};
    const std::vector<std::string> state{ReadFile(stateDir / "torrents.state")};
    const std::vector<std::string> torrentFiles = ReadTorrentFiles(stateDir);
    const long residentBefore = ResidentBytes();
    const Document fastresumeDocument = DecodeBencodeView(fastresume[0]);
    const Document stateDocument = DecodePickle(state[0]);
    const long decodedResident = ResidentBytes() - residentBefore;
    const std::vector<std::string> entries = MemberStrings(fastresumeDocument.Root());

    double stateFree = 0;
    std::printf("{");
    PrintResult("fastresume", fastresume[0].size(), BencodeTime(repeat, fastresume));
    PrintResult("resume_entries", TotalSize(entries), BencodeTime(repeat, entries));
    PrintResult("torrent_files", TotalSize(torrentFiles), BencodeTime(repeat, torrentFiles));
    PrintResult("state", state[0].size(), PickleTime(repeat, state[0], stateFree));
    PrintResult("state_free", state[0].size(), stateFree);
    std::printf("\"decoded_rss\": %ld}\n", decodedResident);
    return 0;
}

// The median seconds of the tool's start on configDir: ExportBoxes through a dry-run
// transaction, the result freed after the clock stops.
int RunStart(const fs::path& configDir, int repeat) {
    const fs::path state = configDir / "state";
    const std::uintmax_t bytes =
        fs::file_size(state / "torrents.state") + fs::file_size(state / "torrents.fastresume");
    std::ostringstream out;
    Reporter report(out, out, false);
    MigrationTransaction transaction(false, true);
    const double seconds = Median(repeat, [&] {
        const auto start = std::chrono::steady_clock::now();
        auto boxes = DelugeStateStore().ExportBoxes(configDir, transaction, report);
        const auto end = std::chrono::steady_clock::now();
        boxes.reset();
        return std::chrono::duration<double>(end - start).count();
    });
    std::printf("{\"bytes\": %ju, \"seconds\": %.6f}\n", bytes, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool start = argc > 1 && std::string(argv[1]) == "--start";
    if (argc < 2 + start || argc > 3 + start) {
        std::cerr << "Usage: decode_bench [--start] DIR [REPEAT]\n";
        return 1;
    }
    try {
        const int repeat = argc == 3 + start ? std::max(1, std::atoi(argv[2 + start])) : 5;
        return start ? RunStart(argv[2], repeat) : Run(argv[1], repeat);
    } catch (const std::exception& error) {
        std::cerr << "decode_bench: " << error.what() << "\n";
        return 1;
    }
}
