#include "codec/DecimalText.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Up to this many digits the value fits a signed 64-bit integer whatever they are.
constexpr std::size_t kSafeDigits = 18;

// The common case of an optional '-' and at least one digit, nothing else: the value strtoll
// would give, without its locale and errno handling. False for any other text.
bool ParsePlainDecimal(const std::string& text, std::int64_t& result) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    if (text.size() == first || text.size() - first > kSafeDigits) {
        return false;
    }
    std::int64_t value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) {
            return false;
        }
        value = value * 10 + static_cast<std::int64_t>(digit);
    }
    result = negative ? -value : value;
    return true;
}

}  // namespace

bool ParseDecimal(const std::string& text, std::int64_t& result) {
    if (ParsePlainDecimal(text, result)) {
        return true;
    }
    errno = 0;
    const long long converted = std::strtoll(text.c_str(), nullptr, 10);
    if (converted == 0 && errno != 0) {
        return false;
    }
    result = converted;
    return true;
}
