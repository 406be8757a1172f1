#pragma once

#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "codec/SplicedBytes.h"
#include "codec/Value.h"

// The announce URLs of a decoded metainfo's root dictionary by tier: "announce-list" (empty URLs
// and tiers left out, entries that are not byte strings or lists passed over), or, when it gives
// none, "announce" as the one tier. Empty for a metainfo without trackers. A pure function.
std::vector<std::vector<std::string>> MetainfoTrackers(const Value& root);

// tiers as an "announce-list" value, a list of lists of URLs, tiers and URLs as given.
void WriteTrackerTiers(const std::vector<std::vector<std::string>>& tiers, BencodeWriter& out);

// The metainfo of members (TopLevelMembers) with "announce" set to the first URL of tiers and
// "announce-list" to tiers, every other member as a view of its bytes (valid while they are, so
// that they can be copied from the source's file), the members in ascending key order. tiers'
// first tier must hold a URL. A pure function.
SplicedBytes MetainfoWithTrackers(const std::vector<RawMember>& members,
                                  const std::vector<std::vector<std::string>>& tiers);
