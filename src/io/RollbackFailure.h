#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

#include "common/Exception.h"

// A commit that failed and could not be taken back whole: the target is neither as it was nor
// as the migration would have left it. reason is the commit's own failure, files the targets that
// could not be put back and backupSuffix the ".bak.<stamp>" under which their old versions are
// kept. what() is "the commit failed (<reason>) and N files could not be put back; their old
// versions are at <file>.bak.<stamp>". The program exits with a status of its own for it.
class RollbackFailure : public Exception {
public:
    RollbackFailure(std::string reason, std::vector<boost::filesystem::path> files,
                    const std::string& backupSuffix);

    const std::string& Reason() const { return reason; }
    const std::vector<boost::filesystem::path>& Files() const { return files; }

private:
    std::string reason;
    std::vector<boost::filesystem::path> files;
};
