/*
 * Hands the reason to Exception and keeps id and name beside it.
 */
#include "common/TorrentError.h"

#include <utility>

TorrentError::TorrentError(std::string id, std::string name, const std::string& reason)
    : Exception(reason), id(std::move(id)), name(std::move(name)) {}
