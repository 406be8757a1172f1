/*
 * Maps a client to a new store object, and finds the client of a directory by asking one store
 * after another whether it accepts it.
 */
#include "store/StoreFactory.h"

#include "common/Exception.h"
#include "deluge/DelugeStateStore.h"
#include "qbittorrent/QBittorrentStateStore.h"
#include "rtorrent/RTorrentStateStore.h"
#include "transmission/TransmissionStateStore.h"

std::unique_ptr<ITorrentStateStore> StoreFactory::CreateForClient(ClientId client) {
    switch (client) {
        case ClientId::Deluge:
            return std::make_unique<DelugeStateStore>();
        case ClientId::Transmission:
            return std::make_unique<TransmissionStateStore>();
        case ClientId::QBittorrent:
            return std::make_unique<QBittorrentStateStore>();
        case ClientId::RTorrent:
            return std::make_unique<RTorrentStateStore>();
    }
    throw Exception("Unknown torrent client");
}

std::unique_ptr<ITorrentStateStore> StoreFactory::GuessByConfigDir(
    const boost::filesystem::path& configDir) {
    std::unique_ptr<ITorrentStateStore> result;
    // The loop casts 0 up to RTorrent to ClientId, so it relies on RTorrent being the highest
    // value and on there being no gaps: a value without a case makes CreateForClient throw, and
    // one above RTorrent is not tried.
    for (std::int32_t value = 0; value <= static_cast<std::int32_t>(ClientId::RTorrent);
         ++value) {
        auto candidate = CreateForClient(static_cast<ClientId>(value));
        if (!candidate->IsValidConfigDir(configDir)) {
            continue;
        }
        // The search goes on after a match, so that a second one throws instead of the order
        // deciding.
        if (result) {
            throw Exception("More than one torrent client matched configuration directory");
        }
        result = std::move(candidate);
    }
    if (!result) {
        throw Exception("No torrent client matched configuration directory");
    }
    return result;
}
