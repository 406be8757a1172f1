#pragma once

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <string_view>

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object is destroyed.
class TempDir {
public:
    TempDir()
        : path_(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("tm-test-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~TempDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

// Writes bytes to file, creating its parent directories.
inline void WriteFile(const boost::filesystem::path& file, std::string_view bytes) {
    boost::filesystem::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const boost::filesystem::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The smallest Deluge configuration directory: state files for an empty torrent list.
inline void MakeEmptyDelugeDir(const boost::filesystem::path& dir) {
    WriteFile(dir / "state" / "torrents.fastresume", "de");
    WriteFile(dir / "state" / "torrents.state", "(dp0\nS'torrents'\np1\n(lp2\ns.");
}

inline void MakeTransmissionDir(const boost::filesystem::path& dir) {
    boost::filesystem::create_directories(dir / "torrents");
    boost::filesystem::create_directories(dir / "resume");
}
