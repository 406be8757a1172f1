/*
 * Moves the path and message into the exception and stores errno.
 */
#include "io/OpenError.h"

#include <utility>

OpenError::OpenError(std::string path, std::string message, int error)
    : Exception(std::move(message)), path(std::move(path)), error(error) {}
