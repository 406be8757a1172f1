/*
 * Maps a Box file's priority to qBittorrent's by way of libtorrent's number: 0 stays 0, 3 gives 1,
 * 5 gives 6, 7 gives 7.
 */
#include "qbittorrent/QBittorrentPriority.h"

#include "libtorrent/FilePriority.h"

namespace {

constexpr std::int32_t kNormal = 1;
constexpr std::int32_t kHigh = 6;
constexpr std::int32_t kMaximum = 7;

}  // namespace

std::int32_t QBittorrentFilePriority(const Box::FileInfo& file) {
    const std::int32_t libtorrent = LibtorrentFilePriority(file);
    if (libtorrent == 0) {
        return 0;
    }
    return libtorrent <= 4 ? kNormal : libtorrent < kMaximum ? kHigh : kMaximum;
}
