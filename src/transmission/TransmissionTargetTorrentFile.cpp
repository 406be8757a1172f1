/*
 * Decides whether a torrent's own metainfo can be written as it stands and, if not, builds the
 * file that takes its place. RewrittenTorrentPieces first drops empty tiers, then either builds a
 * dictionary for a magnet or compares the box's tiers with those decoded from the metainfo, and
 * splices in the new ones only when they differ. The helpers share no state, so the result depends
 * on the box alone.
 */
#include "transmission/TransmissionTargetTorrentFile.h"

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
#include "model/MetainfoTrackers.h"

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
    // Held back until the loop ends, so that a usable "announce-list" wins wherever it stands
    // among the members.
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

// Expects tiers without empty ones, as NonEmptyTiers returns them. Keys go out in ascending order,
// as bencoding requires: the tracker key before "magnet-info", "display-name" before "info_hash".
std::string MagnetTorrentFile(const Box& box, const Tiers& tiers) {
    const std::string infoHash = InfoHashBytes(box.infoHash);
    BencodeWriter out;
    out.BeginDict();
    // One tier of two URLs is not a single tracker: [[a, b]] goes to "announce-list", [[a]] to
    // "announce".
    if (tiers.size() == 1 && tiers[0].size() == 1) {
        out.Key("announce").Bytes(tiers[0][0]);
    } else if (!tiers.empty()) {
        WriteTrackerTiers(tiers, out.Key("announce-list"));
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
    // The size is checked as well because valid hex of another length also converts: 64 digits
    // would give 32 bytes.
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
    // Returns before anything is decoded, so a metainfo that needs no change is not parsed here.
    if (tiers.empty()) {
        return std::nullopt;
    }
    try {
        const std::vector<RawMember> members = TopLevelMembers(box.metainfo);
        // The order of tiers and of URLs counts, empty tiers do not: [[a], []] equals [[a]], but
        // [[a], [b]] differs from [[b], [a]].
        if (MetainfoTiers(members) == tiers) {
            return std::nullopt;
        }
        return MetainfoWithTrackers(members, tiers);
    } catch (const DecodeError& error) {
        throw Exception(std::string("The .torrent file is not a bencoded dictionary: ") +
                        error.what());
    }
}
