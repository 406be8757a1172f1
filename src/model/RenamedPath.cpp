/*
 * Checks a relative path component by component, by its text alone.
 */
#include "model/RenamedPath.h"

bool StaysInsideDownloadDir(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        // For the last component end is npos, and the huge count takes the rest; after a trailing
        // separator that is empty, so "a/" is refused.
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}
