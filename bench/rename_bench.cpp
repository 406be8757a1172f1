// Times what the final commit of a migration costs the file system alone.
//
//   rename_bench [--threads=T] [--pairs] DIR...
//
// Renames every regular file directly in the given directories to its name + ".renamed", with
// renameat2 and RENAME_NOREPLACE, the files of each directory in ascending path order, shared out
// among T threads (default 1) that each take a contiguous share:
// - by default the directories one after another;
// - with --pairs as the commit renames a migration's files: the i-th file of each directory
//   (the same torrent's ".resume" and ".torrent", whose stems sort alike) one after the other,
//   the threads working on different torrents, and so on both directories, at once.
// Prints {"files": N, "seconds": S, "threads": T} on standard output. The files keep their new
// names. Errors end the program with a message on standard error and status 1.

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

void RenameOne(const Rename& rename) {
    if (renameat2(AT_FDCWD, rename.from.c_str(), AT_FDCWD, rename.to.c_str(), RENAME_NOREPLACE) !=
        0) {
        std::cerr << "rename_bench: " << rename.from << ": " << std::strerror(errno) << "\n";
        failed = true;
    }
}

// Renames the files at index begin to end of each group, index by index.
void RenameShare(const std::vector<std::vector<Rename>>* groups, std::size_t begin,
                 std::size_t end) {
    for (std::size_t i = begin; i < end && !failed; ++i) {
        for (const auto& group : *groups) {
            if (i < group.size()) {
                RenameOne(group[i]);
            }
        }
    }
}

void RenameShared(const std::vector<std::vector<Rename>>& groups, unsigned threads) {
    std::size_t longest = 0;
    for (const auto& group : groups) {
        longest = std::max(longest, group.size());
    }
    std::vector<std::thread> running;
    const std::size_t share = (longest + threads - 1) / threads;
    for (std::size_t begin = 0; begin < longest; begin += share) {
        running.emplace_back(RenameShare, &groups, begin, std::min(begin + share, longest));
    }
    for (std::thread& thread : running) {
        thread.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    bool pairs = false;
    std::vector<const char*> directories;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0) {
            pairs = true;
        } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads = std::max(1, std::atoi(argv[i] + 10));
        } else {
            directories.push_back(argv[i]);
        }
    }
    if (directories.empty()) {
        std::cerr << "Usage: rename_bench [--threads=T] [--pairs] DIR...\n";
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
        if (pairs) {
            RenameShared(groups, threads);
        } else {
            for (const auto& group : groups) {
                RenameShared({group}, threads);
            }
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
