/*
 * Reads the tracker tiers out of a decoded metainfo and builds a metainfo with other tiers. The
 * rebuild works on raw members rather than decoded values, so the members it does not replace keep
 * their exact bytes, the info dictionary among them.
 */
#include "model/MetainfoTrackers.h"

#include <algorithm>
#include <utility>

std::vector<std::vector<std::string>> MetainfoTrackers(const Value& root) {
    std::vector<std::vector<std::string>> tiers;
    if (const Value* list = root.Find("announce-list"); list != nullptr && list->IsList()) {
        for (const Value& tier : *list) {
            std::vector<std::string> urls;
            for (const Value& url : tier) {
                if (url.IsBytes() && !url.AsBytes().empty()) {
                    urls.emplace_back(url.AsBytes());
                }
            }
            if (!urls.empty()) {
                tiers.push_back(std::move(urls));
            }
        }
    }
    const Value* announce = root.Find("announce");
    // "announce" counts only when the list gave no usable URL, so a list of empty tiers still
    // falls back to it.
    if (tiers.empty() && announce != nullptr && announce->IsBytes() &&
        !announce->AsBytes().empty()) {
        tiers.push_back({std::string(announce->AsBytes())});
    }
    return tiers;
}

void WriteTrackerTiers(const std::vector<std::vector<std::string>>& tiers, BencodeWriter& out) {
    out.BeginList();
    for (const std::vector<std::string>& tier : tiers) {
        out.BeginList();
        for (const std::string& url : tier) {
            out.Bytes(url);
        }
        out.End();
    }
    out.End();
}

SplicedBytes MetainfoWithTrackers(const std::vector<RawMember>& members,
                                  const std::vector<std::vector<std::string>>& tiers) {
    // Reads the first URL unchecked: an empty tiers or an empty first tier is undefined behaviour
    // here.
    const std::string announce = BencodeWriter().Bytes(tiers[0][0]).Finish();
    BencodeWriter list;
    WriteTrackerTiers(tiers, list);
    const std::string announceList = list.Finish();
    std::vector<RawMember> kept = {{"announce", announce}, {"announce-list", announceList}};
    for (const RawMember& member : members) {
        // The old tracker members are dropped, otherwise their keys would appear twice.
        if (member.key != "announce" && member.key != "announce-list") {
            kept.push_back(member);
        }
    }
    // Bencoded dictionaries need their keys in ascending byte order, and the two new members were
    // put in front regardless of it.
    std::sort(kept.begin(), kept.end(),
              [](const RawMember& a, const RawMember& b) { return a.key < b.key; });
    BencodeWriter out;
    out.BeginDict();
    for (const RawMember& member : kept) {
        // The tracker members are this function's own bytes; the others the metainfo's.
        if (member.key == "announce" || member.key == "announce-list") {
            // Both strings end with this function, so they cannot go out as views the way the
            // other members do.
            out.Key(member.key).Raw(member.raw);
        } else {
            out.Key(member.key).Spliced(member.raw);
        }
    }
    return out.End().FinishSpliced();
}
