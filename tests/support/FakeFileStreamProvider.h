#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "io/IFileStreamProvider.h"
#include "io/OpenError.h"

// An in-memory IFileStreamProvider that logs every call as "open <path>", "close <path>" and
// "discard <path>" and keeps what was written to each closed, not discarded file. Thread-safe.
// FailOpen makes OpenWrite of a path throw; FailWriteAfter makes writes to a path fail once it
// holds that many bytes. Discarding a path whose stream is still open is logged as
// "discard-open <path>", a misuse that tests look for.
class FakeFileStreamProvider : public IFileStreamProvider {
public:
    void FailOpen(const std::string& path) { failOpen.insert(path); }
    void FailWriteAfter(const std::string& path, std::size_t bytes) { writeLimits[path] = bytes; }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::map<std::string, std::string> Files() const {
        std::lock_guard<std::mutex> lock(mutex);
        return files;
    }

    std::unique_ptr<std::istream> OpenRead(const boost::filesystem::path& path) override {
        throw OpenError(path.string(), "Unable to open for reading: " + path.string(), ENOENT);
    }

    std::unique_ptr<std::ostream> OpenWrite(const boost::filesystem::path& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (failOpen.count(path.string()) != 0) {
            throw Exception("Unable to open for writing: " + path.string());
        }
        events.push_back("open " + path.string());
        open.insert(path.string());
        const auto limit = writeLimits.find(path.string());
        return std::make_unique<Stream>(
            *this, path.string(), limit == writeLimits.end() ? std::string::npos : limit->second);
    }

    void Discard(const boost::filesystem::path& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back((open.count(path.string()) != 0 ? "discard-open " : "discard ") +
                         path.string());
        files.erase(path.string());
    }

    void StageRemoval(const boost::filesystem::path& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("remove " + path.string());
    }

    void CreateDirectories(const boost::filesystem::path& dir) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("mkdir " + dir.string());
    }

private:
    // Appends to a string; fails once the string would grow beyond limit.
    class LimitedBuf : public std::streambuf {
    public:
        explicit LimitedBuf(std::size_t limit) : limit(limit) {}
        std::string bytes;

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) {
                return traits_type::not_eof(c);
            }
            if (bytes.size() >= limit) {
                return traits_type::eof();
            }
            bytes.push_back(traits_type::to_char_type(c));
            return c;
        }

    private:
        std::size_t limit;
    };

    class Stream : public std::ostream {
    public:
        Stream(FakeFileStreamProvider& owner, std::string path, std::size_t limit)
            : std::ostream(nullptr), owner(owner), path(std::move(path)), buf(limit) {
            rdbuf(&buf);
            exceptions(std::ios::failbit | std::ios::badbit);
        }
        ~Stream() override { owner.Closed(path, buf.bytes); }

    private:
        FakeFileStreamProvider& owner;
        std::string path;
        LimitedBuf buf;
    };

    void Closed(const std::string& path, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("close " + path);
        open.erase(path);
        files[path] = bytes;
    }

    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, std::string> files;
    std::set<std::string> open;
    std::set<std::string> failOpen;
    std::map<std::string, std::size_t> writeLimits;
};
