#pragma once

#include <string>

#include "common/Exception.h"

// A failure of one side of a migration ("source" or "target") about that side as a whole, such
// as its directory: what() is "<side>: <reason>".
class SideError : public Exception {
public:
    SideError(std::string side, const std::string& reason);

    const std::string& Side() const { return side; }

private:
    std::string side;
};
