/*
 * Builds a torrent file for a box that has only a magnet link, from its trackers, name and
 * info-hash. Empty tracker tiers are dropped first, since the choice of tracker key depends on how
 * many remain. A box with metainfo gets an empty result.
 */
#include "transmission/TorrentFile.h"

#include <optional>
#include <vector>

#include "codec/BencodeWriter.h"
#include "common/Exception.h"
#include "common/Hex.h"

namespace {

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

void WriteAnnounceList(const Tiers& tiers, BencodeWriter& out) {
    out.Key("announce-list").BeginList();
    for (const std::vector<std::string>& tier : tiers) {
        out.BeginList();
        for (const std::string& url : tier) {
            out.Bytes(url);
        }
        out.End();
    }
    out.End();
}

std::string MagnetTorrentFile(const Box& box, const Tiers& tiers) {
    // The dictionary stores the hash as 20 raw bytes, not as its 40 digits.
    const std::optional<std::string> infoHash = HexToBytes(box.infoHash);
    if (!infoHash || infoHash->size() != 20) {
        throw Exception("Info-hash is not 40 hexadecimal digits: " + box.infoHash);
    }
    BencodeWriter out;
    out.BeginDict();
    // A lone tracker goes under "announce", several only under "announce-list", and none writes
    // neither key. Keys must stay in ascending byte order for the writer.
    if (tiers.size() == 1 && tiers[0].size() == 1) {
        out.Key("announce").Bytes(tiers[0][0]);
    } else if (!tiers.empty()) {
        WriteAnnounceList(tiers, out);
    }
    out.Key("magnet-info").BeginDict();
    if (!box.name.empty()) {
        out.Key("display-name").Bytes(box.name);
    }
    out.Key("info_hash").Bytes(*infoHash);
    out.End();
    return out.End().Finish();
}

}  // namespace

std::optional<std::string> RewrittenTorrentFile(const Box& box) {
    const Tiers tiers = NonEmptyTiers(box.trackers);
    if (box.metainfo.empty()) {
        if (box.magnetUri.empty()) {
            throw Exception("Neither a .torrent file nor a magnet link");
        }
        return MagnetTorrentFile(box, tiers);
    }
    return std::nullopt;
}
