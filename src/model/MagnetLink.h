#pragma once

#include <string>

#include "model/MagnetUri.h"

// The magnet link of magnet's parts, for a torrent that Transmission 3.00 keeps as a
// "magnet-info" dictionary instead of a link: "magnet:?xt=urn:btih:<hash>", then "&dn=" when
// there is a name and "&tr=" per tracker, each value percent-encoded (only unreserved characters
// stay), so that ParseMagnetUri reads back the same parts. Pure function.
std::string FormatMagnetLink(const MagnetUri& magnet);
