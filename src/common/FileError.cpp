/*
 * Moves the finished message to the base class and keeps the path.
 */
#include "common/FileError.h"

#include <utility>

FileError::FileError(std::string path, std::string message)
    : Exception(std::move(message)), path(std::move(path)) {}
