/*
 * Composes the one-line message of a failed rollback and keeps its reason and files.
 */
#include "io/RollbackFailure.h"

#include <utility>

namespace {

std::string Message(const std::string& reason, std::size_t count, const std::string& suffix) {
    return "the commit failed (" + reason + ") and " + std::to_string(count) +
           (count == 1 ? " file" : " files") +
           " could not be put back; their old versions are at <file>" + suffix;
}

}  // namespace

// The base is initialized before the members, so Message reads reason and files before they are
// moved from.
RollbackFailure::RollbackFailure(std::string reason, std::vector<boost::filesystem::path> files,
                                 const std::string& backupSuffix)
    : Exception(Message(reason, files.size(), backupSuffix)),
      reason(std::move(reason)),
      files(std::move(files)) {}
