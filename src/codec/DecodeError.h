#pragma once

#include "common/Exception.h"

// Bytes that a decoder cannot take as its format. what() is the reason alone, with the offset
// where it was found ("unsupported pickle opcode 0x2c at offset 17"); the caller, which knows
// the file, puts its name in front.
class DecodeError : public Exception {
public:
    using Exception::Exception;
};
