#pragma once

#include <string>
#include <vector>

#include "codec/Value.h"

// The announce URLs of a decoded metainfo's root dictionary by tier: "announce-list" (empty URLs
// and tiers left out, entries that are not byte strings or lists passed over), or, when it gives
// none, "announce" as the one tier. Empty for a metainfo without trackers. A pure function.
std::vector<std::vector<std::string>> MetainfoTrackers(const Value& root);
