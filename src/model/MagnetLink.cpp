/*
 * Builds a magnet link from the info-hash, taken as it stands, then any name and trackers,
 * percent-encoded, in list order.
 */
#include "model/MagnetLink.h"

#include "common/PercentEncoding.h"

std::string FormatMagnetLink(const MagnetUri& magnet) {
    std::string text = "magnet:?xt=urn:btih:" + magnet.infoHash;
    if (!magnet.name.empty()) {
        text += "&dn=" + PercentEncoded(magnet.name);
    }
    for (const std::string& tracker : magnet.trackers) {
        text += "&tr=" + PercentEncoded(tracker);
    }
    return text;
}
