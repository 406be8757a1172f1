// Times what the final commit of a migration costs the file system alone.
//
//   rename_bench [--threads=T] DIR...
//
// Renames every regular file directly in the given directories to its name + ".renamed", as the
// commit renames staged files: the directories one after another (each is one commit group, as
// "resume" comes before "torrents"), the files of one directory in ascending path order, shared
// out among T threads (default 1) that each take a contiguous share, with renameat2 and
// RENAME_NOREPLACE. Prints {"files": N, "seconds": S, "threads": T} on standard output. The files
// keep their new names. Errors end the program with a message on standard error and status 1.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;

struct Rename {
    std::string from;
    std::string to;
};

std::vector<Rename> FilesIn(const char* directory) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (fs::is_regular_file(entry.symlink_status())) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Rename> renames;
    renames.reserve(files.size());
    for (const fs::path& file : files) {
        renames.push_back(Rename{file.string(), file.string() + ".renamed"});
    }
    return renames;
}

std::atomic<bool> failed{false};

void RenameShare(const std::vector<Rename>& renames, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && !failed; ++i) {
        if (renameat2(AT_FDCWD, renames[i].from.c_str(), AT_FDCWD, renames[i].to.c_str(),
                      RENAME_NOREPLACE) != 0) {
            std::cerr << "rename_bench: " << renames[i].from << ": " << std::strerror(errno)
                      << "\n";
            failed = true;
        }
    }
}

void RenameGroup(const std::vector<Rename>& renames, unsigned threads) {
    std::vector<std::thread> running;
    const std::size_t share = (renames.size() + threads - 1) / threads;
    for (std::size_t begin = 0; begin < renames.size(); begin += share) {
        running.emplace_back(RenameShare, std::cref(renames), begin,
                             std::min(begin + share, renames.size()));
    }
    for (std::thread& thread : running) {
        thread.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    std::vector<const char*> directories;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads = std::max(1, std::atoi(argv[i] + 10));
        } else {
            directories.push_back(argv[i]);
        }
    }
    if (directories.empty()) {
        std::cerr << "Usage: rename_bench [--threads=T] DIR...\n";
        return 1;
    }
    try {
        std::vector<std::vector<Rename>> groups;
        std::size_t files = 0;
        for (const char* directory : directories) {
            groups.push_back(FilesIn(directory));
            files += groups.back().size();
        }
        const auto start = std::chrono::steady_clock::now();
        for (const auto& group : groups) {
            RenameGroup(group, threads);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (failed) {
            return 1;
        }
        std::printf("{\"files\": %zu, \"seconds\": %.6f, \"threads\": %u}\n", files,
                    elapsed.count(), threads);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "rename_bench: " << error.what() << "\n";
        return 1;
    }
}
