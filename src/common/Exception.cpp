/*
 * Stores the message that what() exposes while the exception lives.
 */
#include "common/Exception.h"

#include <utility>

Exception::Exception(std::string message) : message(std::move(message)) {}

const char* Exception::what() const noexcept {
    return message.c_str();
}
