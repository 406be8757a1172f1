#pragma once

#include <optional>
#include <string>

#include "codec/SplicedBytes.h"
#include "model/Box.h"
#include "transmission/TransmissionTargetTorrentFile.h"

// The whole ".torrent" file RewrittenTorrentPieces makes for box, joined; nothing where box's
// metainfo is written as it is.
inline std::optional<std::string> RewrittenTorrentFile(const Box& box) {
    const std::optional<SplicedBytes> rewritten = RewrittenTorrentPieces(box);
    return rewritten ? std::optional<std::string>(rewritten->Joined()) : std::nullopt;
}
