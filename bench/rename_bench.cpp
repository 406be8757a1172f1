// Times what the final commit of a migration costs the file system alone.
//
//   rename_bench DIR...
//
// Renames every regular file directly in the given directories to its name + ".renamed", one
// after another in ascending path order (the order and the system call of the commit:
// renameat2 with RENAME_NOREPLACE), and prints {"files": N, "seconds": S} on standard output.
// The files keep their new names. Errors end the program with a message on standard error and
// status 1.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

std::vector<fs::path> FilesIn(int count, char** directories) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directories[i])) {
            if (fs::is_regular_file(entry.symlink_status())) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: rename_bench DIR...\n";
        return 1;
    }
    try {
        const std::vector<fs::path> files = FilesIn(argc - 1, argv + 1);
        std::vector<std::string> targets;
        targets.reserve(files.size());
        for (const fs::path& file : files) {
            targets.push_back(file.string() + ".renamed");
        }
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (renameat2(AT_FDCWD, files[i].c_str(), AT_FDCWD, targets[i].c_str(),
                          RENAME_NOREPLACE) != 0) {
                std::cerr << "rename_bench: " << files[i].string() << ": " << std::strerror(errno)
                          << "\n";
                return 1;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("{\"files\": %zu, \"seconds\": %.6f}\n", files.size(), elapsed.count());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "rename_bench: " << error.what() << "\n";
        return 1;
    }
}
