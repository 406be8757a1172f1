#include "codec/DecimalText.h"

#include <cerrno>
#include <cstdlib>

bool ParseDecimal(const std::string& text, std::int64_t& result) {
    errno = 0;
    const long long converted = std::strtoll(text.c_str(), nullptr, 10);
    if (converted == 0 && errno != 0) {
        return false;
    }
    result = converted;
    return true;
}
