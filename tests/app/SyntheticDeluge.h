#pragma once

#include <json/value.h>

#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/Sha1.h"
#include "support/JsonBencode.h"
#include "support/TempDir.h"

// Deluge configuration directories made up by the tests that run the program, in the form
// Deluge 1.3 writes (a protocol-0 pickle, libtorrent 0.16 resume data), with as many torrents as
// a test needs and whatever ids, names and renamed paths it wants to feed the program.

// One single-file torrent of 5 bytes, fully downloaded.
struct SyntheticTorrent {
    std::string id;                        // "torrent_id", which also names "<id>.torrent"
    std::string name;                      // the metainfo's info/name
    std::vector<std::string> mappedFiles;  // the resume data's "mapped_files"; absent when empty
    std::size_t padding = 0;               // extra bytes in the metainfo, to make it large
};

inline Json::Value Metainfo(const SyntheticTorrent& torrent) {
    Json::Value metainfo;
    metainfo["announce"] = "http://tracker.invalid/announce";
    metainfo["info"]["name"] = torrent.name;
    metainfo["info"]["length"] = 5;
    metainfo["info"]["piece length"] = 16384;
    metainfo["info"]["pieces"] = std::string(20 + torrent.padding, 'p');
    return metainfo;
}

// The torrent's real id: the info-hash of its metainfo.
inline std::string InfoHash(const SyntheticTorrent& torrent) {
    return Sha1Hex(Bencode(Metainfo(torrent)["info"]));
}

// Torrent number index, named "t<index>", under its info-hash.
inline SyntheticTorrent NumberedTorrent(unsigned index, std::size_t padding = 0) {
    SyntheticTorrent torrent{"", "t" + std::to_string(index), {}, padding};
    torrent.id = InfoHash(torrent);
    return torrent;
}

inline std::vector<SyntheticTorrent> NumberedTorrents(unsigned count, std::size_t padding = 0) {
    std::vector<SyntheticTorrent> torrents;
    for (unsigned i = 0; i < count; ++i) {
        torrents.push_back(NumberedTorrent(i, padding));
    }
    return torrents;
}

// A STRING argument as Python 2 writes it: quoted, with every byte outside printable ASCII, the
// quote and the backslash escaped.
inline std::string PickleString(const std::string& bytes) {
    std::string text = "S'";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\'' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "'\n";
}

inline std::string TorrentStateEntry(const SyntheticTorrent& torrent) {
    return "(dS'torrent_id'\n" + PickleString(torrent.id) +
           "sS'file_priorities'\n(lI1\nasS'save_path'\nS'/srv/data'\nsS'paused'\nI01\nsa";
}

inline Json::Value ResumeData(const SyntheticTorrent& torrent) {
    Json::Value resume;
    resume["added_time"] = 1400000000;
    resume["completed_time"] = 1400000100;
    resume["blocks per piece"] = 1;
    resume["pieces"] = "\x01";
    resume["file sizes"][0][0] = 5;
    resume["file sizes"][0][1] = 1400000100;
    for (const std::string& path : torrent.mappedFiles) {
        resume["mapped_files"].append(path);
    }
    return resume;
}

// Writes "state/torrents.state", "state/torrents.fastresume" and "state/<id>.torrent" for each
// torrent under configDir.
inline void WriteDelugeDir(const boost::filesystem::path& configDir,
                           const std::vector<SyntheticTorrent>& torrents) {
    const boost::filesystem::path state = configDir / "state";
    std::string pickle = "(dS'torrents'\n(l";
    Json::Value fastResume(Json::objectValue);
    for (const SyntheticTorrent& torrent : torrents) {
        pickle += TorrentStateEntry(torrent);
        fastResume[torrent.id] = Bencode(ResumeData(torrent));
        WriteFile(state / (torrent.id + ".torrent"), Bencode(Metainfo(torrent)));
    }
    WriteFile(state / "torrents.state", pickle + "s.");
    WriteFile(state / "torrents.fastresume", Bencode(fastResume));
}
