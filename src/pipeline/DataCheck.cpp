#include "pipeline/DataCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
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

std::optional<MissingData> Look(const std::string& path, std::uint64_t least,
                                std::uint64_t length) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return MissingData{MissingData::Kind::Unreachable, path, errno, 0, least, length};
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
        std::optional<MissingData> missing = Look(folder + place, reach[i], file.length);
        if (missing) {
            return missing;
        }
    }
    return std::nullopt;
}
