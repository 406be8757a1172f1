#include "common/SystemError.h"

#include <cstring>

namespace {

// strerror_r is the XSI one (returns int, fills the buffer) or the GNU one (returns the text,
// which may or may not be the buffer), depending on the C library and its feature macros.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* TextOf(const char* result, const char*) {
    return result;
}

}  // namespace

std::string SystemErrorText(int error) {
    char buffer[256] = "";
    return TextOf(strerror_r(error, buffer, sizeof buffer), buffer);
}
