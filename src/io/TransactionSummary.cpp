/*
 * Puts what a MigrationTransaction did, or would do in a dry run, into words for the user. Both
 * functions read the same renames, created files and leftovers and leave the transaction
 * unchanged. TransactionSummary counts them for one line, and DryRunSteps names each path.
 */
#include "io/TransactionSummary.h"

#include "common/Printable.h"

namespace {

// "1 file", "2 files".
std::string Count(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Shown(const boost::filesystem::path& path) {
    return Printable(path.string());
}

}  // namespace

std::string TransactionSummary(const MigrationTransaction& transaction, bool dryRun) {
    std::string summary;
    const std::size_t renamed = transaction.PayloadRenames().size();
    const std::size_t created = transaction.EmptyFilesCreated().size();
    if (renamed != 0 || created != 0) {
        std::vector<std::string> parts;
        if (renamed != 0) {
            parts.push_back((dryRun ? "would rename " : "renamed ") +
                            Count(renamed, "partial file"));
        }
        if (created != 0) {
            // In a dry run "would" is said once for both payload parts: 3 renames and 1 new file
            // give "would rename 3 partial files, create 1 empty file", but 1 new file alone gives
            // "would create 1 empty file".
            parts.push_back(
                std::string(dryRun ? (renamed != 0 ? "create " : "would create ") : "created ") +
                Count(created, "empty file"));
        }
        // The test around this block guarantees parts[0].
        summary += "; " + parts[0] + (parts.size() > 1 ? ", " + parts[1] : "");
    }
    const std::size_t leftovers = transaction.Leftovers().files;
    if (leftovers != 0) {
        // One operand must be a std::string, as two literals cannot be joined with +.
        summary += std::string("; ") + (dryRun ? "would remove " : "removed ") +
                   Count(leftovers, "temporary file") + " of an interrupted run";
    }
    return summary;
}

std::vector<std::string> DryRunSteps(const MigrationTransaction& transaction) {
    std::vector<std::string> lines;
    for (const auto& [from, to] : transaction.PayloadRenames()) {
        lines.push_back("Would rename " + Shown(from) + " to " + Shown(to));
    }
    for (const boost::filesystem::path& path : transaction.EmptyFilesCreated()) {
        lines.push_back("Would create empty file " + Shown(path));
    }
    for (const boost::filesystem::path& path : transaction.Leftovers().found) {
        lines.push_back("Would remove " + Shown(path) + ", left by an interrupted run");
    }
    return lines;
}
