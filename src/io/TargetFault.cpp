/*
 * Sorts write failures by errno: those that concern the whole target become TargetFault, the
 * others a plain Exception naming the file.
 */
#include "io/TargetFault.h"

#include <cerrno>
#include <utility>

#include "common/Printable.h"
#include "common/SystemError.h"

TargetFault::TargetFault(const std::string& message, boost::filesystem::path path, int error)
    : Exception(message), path(std::move(path)), error(error) {}

bool TargetFault::Concerns(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EACCES:
        case EPERM:
        case EIO:
            return true;
        default:
            return false;
    }
}

void ThrowFileFailure(const std::string& what, const boost::filesystem::path& path, int error) {
    // The fault names the directory and drops what and the file name: ENOSPC on /t/a.torrent gives
    // "Unable to write into /t: No space left on device".
    if (TargetFault::Concerns(error)) {
        const boost::filesystem::path dir = path.parent_path();
        throw TargetFault(
            "Unable to write into " + Printable(dir.string()) + ": " + SystemErrorText(error), dir,
            error);
    }
    throw Exception(FileFailure(what, path, error));
}

std::string FileFailure(const std::string& what, const boost::filesystem::path& path, int error) {
    std::string message = what + ": " + Printable(path.string());
    // Zero means no system reason is known, so the message ends after the path.
    if (error != 0) {
        message += ": " + SystemErrorText(error);
    }
    return message;
}
