// Times the decoders alone on a Deluge state directory.
//
//   decode_bench STATE_DIR [REPEAT]
//
// Reads "torrents.fastresume", "torrents.state" and every ".torrent" file of STATE_DIR into
// memory, then decodes them REPEAT times (default 5) and prints one JSON object on standard
// output: for each input its byte count and the median time in seconds, the same keys as
// py_decode.py prints. Each text is decoded from its own in-memory stream, set up (like the
// tool's streams) to throw on failbit and badbit; only the Decode calls are timed. "state_copy"
// is the median time of copying the decoded state tree (the JSON library's share of any decoder
// building that tree); "decoded_rss" is the growth of the resident set while the decoded
// fast-resume and state trees are held. Errors end the program with a message on standard error
// and status 1.

#include <json/value.h>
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

#include "codec/BencodeCodec.h"
#include "codec/PickleCodec.h"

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

std::unique_ptr<std::istringstream> MakeStream(const std::string& text) {
    auto stream = std::make_unique<std::istringstream>(text);
    stream->exceptions(std::ios::failbit | std::ios::badbit);
    return stream;
}

// Seconds spent decoding every text once, each from its own stream made beforehand.
double TimeDecodeAll(IStructuredDataCodec& codec, const std::vector<std::string>& texts) {
    std::vector<std::unique_ptr<std::istringstream>> streams;
    streams.reserve(texts.size());
    for (const std::string& text : texts) {
        streams.push_back(MakeStream(text));
    }
    std::vector<Json::Value> values(texts.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        codec.Decode(*streams[i], values[i]);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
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

double MedianTime(int repeat, IStructuredDataCodec& codec, const std::vector<std::string>& texts) {
    return Median(repeat, [&] { return TimeDecodeAll(codec, texts); });
}

// Seconds the JSON library alone takes to allocate and fill a copy of tree: the least any
// decoder that builds such a tree can spend.
double TimeCopy(const Json::Value& tree) {
    const auto start = std::chrono::steady_clock::now();
    const Json::Value copy(tree);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::string> MemberStrings(const Json::Value& dictionary) {
    std::vector<std::string> texts;
    for (const Json::Value& member : dictionary) {
        texts.push_back(member.asString());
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
    BencodeCodec bencode;
    PickleCodec pickle;

    const long residentBefore = ResidentBytes();
    Json::Value fastresumeTree;
    Json::Value stateTree;
    bencode.Decode(*MakeStream(fastresume[0]), fastresumeTree);
    pickle.Decode(*MakeStream(state[0]), stateTree);
    const long decodedResident = ResidentBytes() - residentBefore;
    const std::vector<std::string> entries = MemberStrings(fastresumeTree);

    std::printf("{");
    PrintResult("fastresume", fastresume[0].size(), MedianTime(repeat, bencode, fastresume));
    PrintResult("resume_entries", TotalSize(entries), MedianTime(repeat, bencode, entries));
    PrintResult("torrent_files", TotalSize(torrentFiles),
                MedianTime(repeat, bencode, torrentFiles));
    PrintResult("state", state[0].size(), MedianTime(repeat, pickle, state));
    PrintResult("state_copy", state[0].size(), Median(repeat, [&] { return TimeCopy(stateTree); }));
    std::printf("\"decoded_rss\": %ld}\n", decodedResident);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "Usage: decode_bench STATE_DIR [REPEAT]\n";
        return 1;
    }
    try {
        return Run(argv[1], argc == 3 ? std::max(1, std::atoi(argv[2])) : 5);
    } catch (const std::exception& error) {
        std::cerr << "decode_bench: " << error.what() << "\n";
        return 1;
    }
}
