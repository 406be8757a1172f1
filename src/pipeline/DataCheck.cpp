#include "pipeline/DataCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string_view>
#include <vector>

#include "common/Printable.h"
#include "common/SystemError.h"
#include "pipeline/PayloadPaths.h"

namespace {

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// For each file, how far into it its present blocks reach (0: none is present), in one pass over
// the files and the block runs, both in payload order.
std::vector<std::uint64_t> PresentReach(const Box& box) {
    std::vector<std::uint64_t> reach(box.files.size(), 0);
    std::vector<std::uint64_t> starts(box.files.size() + 1, 0);
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        starts[i + 1] = SaturatingAdd(starts[i], box.files[i].length);
    }
    std::uint64_t block = 0;
    std::size_t file = 0;
    for (const Box::BlockList::Run& run : box.blocks.Runs()) {
        const std::uint64_t begin = SaturatingMultiply(block, box.blockSize);
        block = SaturatingAdd(block, run.count);
        const std::uint64_t end = SaturatingMultiply(block, box.blockSize);
        if (!run.info.isDone) {
            continue;
        }
        while (file < box.files.size() && starts[file + 1] <= begin) {
            ++file;
        }
        for (std::size_t i = file; i < box.files.size() && starts[i] < end; ++i) {
            if (starts[i + 1] > starts[i]) {
                reach[i] = std::min(starts[i + 1], end) - starts[i];
            }
        }
    }
    return reach;
}

// stat(2) of files one after another, cheaper where several lie in one folder: the first of a
// folder is looked up by its whole path, and once a second follows, the folder is opened (O_PATH)
// and each further file looked up by its name alone in it, so that the kernel walks a long save
// path once per folder rather than once per file. Same answers as stat(2), errno included.
class FileLookup {
public:
    FileLookup() = default;
    ~FileLookup() { Close(); }
    FileLookup(const FileLookup&) = delete;
    FileLookup& operator=(const FileLookup&) = delete;

    // 0 with status filled, or the errno of the failure; path is absolute.
    int Stat(const std::string& path, struct stat& status) {
        const std::size_t slash = path.rfind('/');
        const std::string_view parent(path.data(), slash);
        if (parent != folder) {
            Close();
            folder.assign(parent);
            return stat(path.c_str(), &status) == 0 ? 0 : errno;
        }
        if (fd < 0 && openError == 0) {
            fd = open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            openError = fd < 0 ? errno : 0;
        }
        if (fd < 0) {
            return openError;
        }
        return fstatat(fd, path.c_str() + slash + 1, &status, 0) == 0 ? 0 : errno;
    }

private:
    void Close() {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
        openError = 0;
    }

    std::string folder = "\n";  // of the file before; no folder's name
    int fd = -1;                // folder opened, once a second file of it came
    int openError = 0;          // why folder could not be opened
};

std::optional<MissingData> Look(FileLookup& lookup, const std::string& path, std::uint64_t least,
                                std::uint64_t length) {
    struct stat status;
    if (const int error = lookup.Stat(path, status); error != 0) {
        return MissingData{MissingData::Kind::Unreachable, path, error, 0, least, length};
    }
    if (!S_ISREG(status.st_mode)) {
        return MissingData{MissingData::Kind::NotAFile, path, 0, 0, least, length};
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < least || size > length) {
        return MissingData{MissingData::Kind::WrongSize, path, 0, size, least, length};
    }
    return std::nullopt;
}

}  // namespace

std::string MissingData::Describe() const {
    std::string text = Printable(path) + ": ";
    switch (kind) {
        case Kind::Unreachable:
            return text + SystemErrorText(error);
        case Kind::NotAFile:
            return text + "not a regular file";
        case Kind::ForeignPath:
            return text + "not a path of this machine";
        case Kind::WrongSize:
            break;
    }
    text += std::to_string(size) + " bytes, ";
    if (size > length || least == length) {
        return text + "the torrent's file has " + std::to_string(length);
    }
    return text + "its data present reaches to byte " + std::to_string(least);
}

std::optional<MissingData> FindMissingData(const Box& box) {
    if (box.metainfo.empty() || box.completionUnknown || box.savePath.empty()) {
        return std::nullopt;
    }
    const std::vector<std::uint64_t> reach = PresentReach(box);
    std::vector<std::string> metainfoPaths;
    FileLookup lookup;
    const std::string folder = box.savePath.back() == '/' ? box.savePath : box.savePath + "/";
    for (std::size_t i = 0; i < box.files.size(); ++i) {
        const Box::FileInfo& file = box.files[i];
        if (file.doNotDownload || reach[i] == 0) {
            continue;
        }
        if (box.savePath[0] != '/') {
            return MissingData{MissingData::Kind::ForeignPath, box.savePath, 0, 0, 0, 0};
        }
        std::string place = !file.pathOnDisk.empty() ? file.pathOnDisk : file.path;
        if (place.empty()) {
            try {
                if (metainfoPaths.empty()) {
                    metainfoPaths = PayloadPaths(box.metainfo);
                }
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (i >= metainfoPaths.size() || metainfoPaths[i].empty()) {
                continue;
            }
            place = metainfoPaths[i];
        }
        std::optional<MissingData> missing = Look(lookup, folder + place, reach[i], file.length);
        if (missing) {
            return missing;
        }
    }
    return std::nullopt;
}
