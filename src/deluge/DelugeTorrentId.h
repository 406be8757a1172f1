#pragma once

#include <string>

#include "model/Box.h"

// The id Deluge 2 knows a torrent by, which names its "state/<id>.torrent" and its entries in
// "torrents.state" and "torrents.fastresume": libtorrent's, box.libtorrentId when the source
// gave one, else for a metainfo whose "info" says "meta version" 2 (a v1+v2 hybrid) the SHA-256
// of "info" cut to 20 bytes, else box.infoHash; as 40 lower-case hex digits. Under its v1 hash a
// hybrid loads once and is lost at Deluge's next start, which saves it under this id. A
// metainfo that cannot be decoded is left to box.infoHash (the source has checked it). Pure
// function, any thread.
std::string DelugeTorrentId(const Box& box);
