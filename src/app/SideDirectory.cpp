/*
 * Checks and resolves the directory of one side, turning failures into Exceptions that name the
 * side and the quoted path. CanonicalSideDirectory is for a directory that must exist and runs
 * CheckSideDirectory first; NewSideDirectory omits that check because the last parts of its path
 * may be missing.
 */
#include "app/SideDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/Exception.h"
#include "common/Printable.h"
#include "common/SystemError.h"

namespace {

std::string Quoted(const boost::filesystem::path& dir) {
    return "\"" + Printable(dir.string()) + "\"";
}

}  // namespace

std::string SideDirectoryMessage(const std::string& what, const std::string& side,
                                 const boost::filesystem::path& dir) {
    return what + ": " + side + " directory " + Quoted(dir);
}

void CheckSideDirectory(const std::string& side, const boost::filesystem::path& dir) {
    struct stat status;
    // stat follows links, so a link to a directory passes.
    if (stat(dir.c_str(), &status) != 0) {
        // ENOTDIR means that an earlier part of the path is a file, so nothing can exist below it.
        if (errno == ENOENT || errno == ENOTDIR) {
            throw Exception(side + " directory " + Quoted(dir) + " does not exist");
        }
        throw Exception("Unable to open " + side + " directory " + Quoted(dir) + ": " +
                        SystemErrorText(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw Exception(side + " directory " + Quoted(dir) + " is not a directory");
    }
    // Search permission is what reaching files inside takes; permission to list the directory is
    // not tested here.
    if (access(dir.c_str(), X_OK) != 0) {
        throw Exception("Unable to open " + side + " directory " + Quoted(dir) + ": " +
                        SystemErrorText(errno));
    }
}

boost::filesystem::path CanonicalSideDirectory(const std::string& side,
                                               const boost::filesystem::path& dir) {
    CheckSideDirectory(side, dir);
    // With a null buffer realpath allocates its result with malloc, hence free as the deleter. It
    // can still fail after the check if the directory changes in between.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        throw Exception("Unable to open " + side + " directory " + Quoted(dir) + ": " +
                        SystemErrorText(errno));
    }
    return boost::filesystem::path(resolved.get());
}

boost::filesystem::path NewSideDirectory(const std::string& side,
                                         const boost::filesystem::path& dir) {
    boost::system::error_code error;
    const boost::filesystem::path absolute = boost::filesystem::absolute(dir);
    // Links are resolved in the existing part and the rest is appended: if "/data" links to
    // "/mnt", "/data/new" becomes "/mnt/new".
    boost::filesystem::path resolved = boost::filesystem::weakly_canonical(absolute, error);
    if (error) {
        throw Exception("Unable to open " + side + " directory " + Quoted(dir) + ": " +
                        SystemErrorText(error.value()));
    }
    return resolved;
}
