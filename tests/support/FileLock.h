#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

// An flock(2) on the file at path (created when missing), LOCK_SH or LOCK_EX, taken at
// construction (waiting for it) and released at destruction. For test processes that ctest runs
// at once and that must not meet each other's work. A file that cannot be opened locks nothing.
class FileLock {
public:
    FileLock(const std::string& path, int operation)
        : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd >= 0) {
            flock(fd, operation);
        }
    }
    ~FileLock() {
        if (fd >= 0) {
            close(fd);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd;
};
