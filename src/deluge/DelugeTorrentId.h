#pragma once

#include <string>

#include "model/Box.h"

// The id Deluge 2 knows a torrent by, which names its "state/<id>.torrent" and its entries in
// "torrents.state" and "torrents.fastresume": libtorrent's, the v2 info-hash cut to 20 bytes for
// a v2 or v1+v2 hybrid torrent (box.infoHashV2 when the source gave it, else the SHA-256 of the
// metainfo's "info" when that says "meta version" 2), else box.infoHash; as 40 lower-case hex
// digits. Under its v1 hash a
// hybrid loads once and is lost at Deluge's next start, which saves it under this id. A
// metainfo that cannot be decoded is left to box.infoHash (the source has checked it). Pure
// function, any thread.
std::string DelugeTorrentId(const Box& box);
