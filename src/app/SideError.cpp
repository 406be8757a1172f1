/*
 * Builds the message from side before moving it into the member.
 */
#include "app/SideError.h"

#include <utility>

SideError::SideError(std::string side, const std::string& reason)
    : Exception(side + ": " + reason), side(std::move(side)) {}
