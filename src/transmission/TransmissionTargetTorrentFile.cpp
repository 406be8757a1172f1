#include "transmission/TransmissionTargetTorrentFile.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/BencodeWriter.h"
#include "codec/DecodeError.h"
#include "common/Exception.h"
#include "common/Hex.h"
#include "common/Printable.h"

namespace {

constexpr std::size_t kInfoHashBytes = 20;

using Tiers = std::vector<std::vector<std::string>>;

Tiers NonEmptyTiers(const Tiers& tiers) {
    Tiers kept;
    for (const std::vector<std::string>& tier : tiers) {
        if (!tier.empty()) {
            kept.push_back(tier);
        }
    }
    return kept;
}

void WriteTiers(const Tiers& tiers, BencodeWriter& out) {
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

// The tiers of an "announce-list" value: its lists' strings, other elements left out.
Tiers DecodedTiers(std::string_view raw) {
    const Document list = DecodeBencodeView(raw);
    Tiers tiers;
    for (const Value& tier : list.Root()) {
        tiers.emplace_back();
        for (const Value& url : tier) {
            if (url.IsBytes()) {
                tiers.back().emplace_back(url.AsBytes());
            }
        }
    }
    return NonEmptyTiers(tiers);
}

// The trackers a client takes from the metainfo: "announce-list" when it has any, else
// "announce".
Tiers MetainfoTiers(const std::vector<RawMember>& members) {
    Tiers fromAnnounce;
    for (const RawMember& member : members) {
        if (member.key == "announce-list") {
            Tiers tiers = DecodedTiers(member.raw);
            if (!tiers.empty()) {
                return tiers;
            }
        } else if (member.key == "announce") {
            const Document url = DecodeBencodeView(member.raw);
            if (url.Root().IsBytes()) {
                fromAnnounce = {{std::string(url.Root().AsBytes())}};
            }
        }
    }
    return fromAnnounce;
}

// members with "announce" and "announce-list" replaced by tiers, in ascending key order.
SplicedBytes WithTrackers(const std::vector<RawMember>& members, const Tiers& tiers) {
    const std::string announce = BencodeWriter().Bytes(tiers[0][0]).Finish();
    BencodeWriter list;
    WriteTiers(tiers, list);
    const std::string announceList = list.Finish();
    std::vector<RawMember> kept = {{"announce", announce}, {"announce-list", announceList}};
    for (const RawMember& member : members) {
        if (member.key != "announce" && member.key != "announce-list") {
            kept.push_back(member);
        }
    }
    std::sort(kept.begin(), kept.end(),
              [](const RawMember& a, const RawMember& b) { return a.key < b.key; });
    BencodeWriter out;
    out.BeginDict();
    for (const RawMember& member : kept) {
        // The tracker members are this function's own bytes; the others the metainfo's.
        if (member.key == "announce" || member.key == "announce-list") {
            out.Key(member.key).Raw(member.raw);
        } else {
            out.Key(member.key).Spliced(member.raw);
        }
    }
    return out.End().FinishSpliced();
}

std::string MagnetTorrentFile(const Box& box, const Tiers& tiers) {
    const std::string infoHash = InfoHashBytes(box.infoHash);
    BencodeWriter out;
    out.BeginDict();
    if (tiers.size() == 1 && tiers[0].size() == 1) {
        out.Key("announce").Bytes(tiers[0][0]);
    } else if (!tiers.empty()) {
        WriteTiers(tiers, out.Key("announce-list"));
    }
    out.Key("magnet-info").BeginDict();
    if (!box.name.empty()) {
        out.Key("display-name").Bytes(box.name);
    }
    out.Key("info_hash").Bytes(infoHash);
    out.End();
    return out.End().Finish();
}

}  // namespace

std::string InfoHashBytes(const std::string& infoHash) {
    std::optional<std::string> bytes = HexToBytes(infoHash);
    if (!bytes || bytes->size() != kInfoHashBytes) {
        throw Exception("Info-hash is not 40 hexadecimal digits: \"" + Printable(infoHash) + "\"");
    }
    return std::move(*bytes);
}

std::optional<SplicedBytes> RewrittenTorrentPieces(const Box& box) {
    const Tiers tiers = NonEmptyTiers(box.trackers);
    if (box.metainfo.empty()) {
        if (box.magnetUri.empty()) {
            throw Exception("Neither a .torrent file nor a magnet link");
        }
        return SplicedBytes(MagnetTorrentFile(box, tiers), {});
    }
    if (tiers.empty()) {
        return std::nullopt;
    }
    try {
        const std::vector<RawMember> members = TopLevelMembers(box.metainfo);
        if (MetainfoTiers(members) == tiers) {
            return std::nullopt;
        }
        return WithTrackers(members, tiers);
    } catch (const DecodeError& error) {
        throw Exception(std::string("The .torrent file is not a bencoded dictionary: ") +
                        error.what());
    }
}
