/*
 * Checks how a client is chosen: by name, by enumeration value, or by the contents of a
 * configuration directory. The name tests go from text to ClientId and back to the display name.
 * The factory tests check which store class comes out, and that a directory matching no client or
 * several is refused. Refusals are checked by message as well as by exception, so changing the
 * wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "deluge/DelugeStateStore.h"
#include "qbittorrent/QBittorrentStateStore.h"
#include "store/ClientId.h"
#include "store/StoreFactory.h"
#include "support/TempDir.h"
#include "transmission/TransmissionStateStore.h"

namespace {

// Letter case is ignored on the way in, and the way back gives one fixed spelling: "TrAnSmIsSiOn"
// returns as "Transmission".
TEST(ClientId, NamesMatchInAnyLetterCaseOnly) {
    const struct {
        const char* name;
        ClientId client;
    } accepted[] = {{"Deluge", ClientId::Deluge},
                    {"deluge", ClientId::Deluge},
                    {"DELUGE", ClientId::Deluge},
                    {"transmission", ClientId::Transmission},
                    {"TrAnSmIsSiOn", ClientId::Transmission},
                    {"qbittorrent", ClientId::QBittorrent},
                    {"QBittorrent", ClientId::QBittorrent},
                    {"rtorrent", ClientId::RTorrent},
                    {"RTORRENT", ClientId::RTorrent}};
    const std::map<ClientId, std::string> displayNames = {{ClientId::Deluge, "Deluge"},
                                                          {ClientId::Transmission, "Transmission"},
                                                          {ClientId::QBittorrent, "qBittorrent"},
                                                          {ClientId::RTorrent, "rTorrent"}};
    for (const auto& c : accepted) {
        EXPECT_EQ(ClientIdFromName(c.name), c.client) << c.name;
        EXPECT_EQ(ClientIdToName(ClientIdFromName(c.name)), displayNames.at(c.client));
    }
    // Near misses, such as a space at either end, one letter too few or one too many, show that
    // names are neither trimmed nor matched by prefix.
    for (const char* name : {"", "Deluge ", " Deluge", "Delug", "Transmissions", "qbit"}) {
        try {
            ClientIdFromName(name);
            // Records the failure without throwing, so the catch below does not swallow it and the
            // remaining names still run.
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Unknown torrent client") << name;
        }
    }
}

// The casts make values that no enumerator names, so the refusal has to come at run time, from
// both the name lookup and the factory.
TEST(ClientId, ValuesOutsideTheEnumerationAreRefused) {
    StoreFactory factory;
    for (std::int32_t value : {-1, 4, 1000}) {
        EXPECT_THROW(ClientIdToName(static_cast<ClientId>(value)), std::exception);
        try {
            factory.CreateForClient(static_cast<ClientId>(value));
            ADD_FAILURE() << value;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Unknown torrent client");
        }
    }
}

TEST(StoreFactory, CreatesANewStoreForEachRequest) {
    StoreFactory factory;
    auto first = factory.CreateForClient(ClientId::Deluge);
    auto second = factory.CreateForClient(ClientId::Deluge);
    // Both stores are still alive here, so different addresses do mean different objects.
    EXPECT_NE(first.get(), second.get());
    // The casts check the concrete class, which a non-null pointer alone would not show.
    EXPECT_NE(dynamic_cast<DelugeStateStore*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<TransmissionStateStore*>(
                  factory.CreateForClient(ClientId::Transmission).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<QBittorrentStateStore*>(factory.CreateForClient(ClientId::QBittorrent).get()),
        nullptr);
}

// Each directory gets just enough content for one client to accept it, and the guess is then
// compared by client.
TEST(StoreFactory, GuessesTheOneStoreThatAcceptsADirectory) {
    TempDir temp;
    MakeEmptyDelugeDir(temp.path() / "deluge");
    MakeTransmissionDir(temp.path() / "transmission");
    boost::filesystem::create_directories(temp.path() / "qbittorrent" / "BT_backup");
    const std::string hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    // The two files share one 40-digit hash as their name, and "de" is an empty bencoded
    // dictionary, so the match needs no real torrent in them.
    WriteFile(temp.path() / "rtorrent" / (hash + ".torrent"), "de");
    WriteFile(temp.path() / "rtorrent" / (hash + ".torrent.rtorrent"), "de");
    // Filling one directory for two clients makes both accept it, so the guess must report the
    // conflict and not settle for the first match.
    MakeEmptyDelugeDir(temp.path() / "both");
    MakeTransmissionDir(temp.path() / "both");
    StoreFactory factory;
    EXPECT_EQ(factory.GuessByConfigDir(temp.path() / "deluge")->GetClient(), ClientId::Deluge);
    EXPECT_EQ(factory.GuessByConfigDir(temp.path() / "transmission")->GetClient(),
              ClientId::Transmission);
    EXPECT_EQ(factory.GuessByConfigDir(temp.path() / "qbittorrent")->GetClient(),
              ClientId::QBittorrent);
    EXPECT_EQ(factory.GuessByConfigDir(temp.path() / "rtorrent")->GetClient(), ClientId::RTorrent);
    // "missing" is never created, so a path that does not exist must end in the ordinary "no
    // client" message, not in a filesystem error.
    const struct {
        const char* dir;
        const char* message;
    } refused[] = {
        {"both", "More than one torrent client matched configuration directory"},
        {"missing", "No torrent client matched configuration directory"},
        {"", "No torrent client matched configuration directory"},
    };
    for (const auto& c : refused) {
        try {
            factory.GuessByConfigDir(temp.path() / c.dir);
            ADD_FAILURE() << c.dir;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message) << c.dir;
        }
    }
}

}  // namespace
