// Which names rtorrent loads, which directories are sessions, and where the rc puts the session.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rtorrent/SessionDir.h"
#include "support/TempDir.h"

namespace {

namespace fs = boost::filesystem;

// Forty upper-case hex digits, the base that the cases below cut, prefix or extend.
const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

// The hash comes back when the stem is forty upper-case hex digits and ".torrent" ends the name.
// kHash.substr(1) has 39 digits; with "G" in front it has 40 characters again but is no longer
// hex, so length and alphabet are tested apart.
TEST(SessionDirTest, OnlyUpperCaseHashNamesAreSessionTorrents) {
    const struct {
        std::string name;
        std::optional<std::string> hash;
    } cases[] = {
        {kHash + ".torrent", kHash},
        {"0123456789abcdef0123456789abcdef01234567.torrent", std::nullopt},  // ignored by rtorrent
        {kHash + ".torrent.rtorrent", std::nullopt},
        {kHash + ".torrent.libtorrent_resume", std::nullopt},
        {kHash.substr(1) + ".torrent", std::nullopt},
        {"G" + kHash.substr(1) + ".torrent", std::nullopt},
        {kHash + ".meta", std::nullopt},
        {kHash + ".torrent.bak.20270102T101010", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionTorrentHash(c.name), c.hash) << c.name;
    }
    // Going from a hash to a file name upper-cases it, while reading a name back does not accept
    // lower case.
    EXPECT_EQ(SessionFileStem("0123456789abcdef0123456789abcdef01234567"), kHash);
}

// A directory takes a session when it is one already or holds no more than rtorrent's own
// leftovers. A lone metainfo is neither: a session also needs the ".torrent.rtorrent" beside it.
TEST(SessionDirTest, SessionsAndDirectoriesThatTakeOne) {
    const struct {
        const char* what;
        std::vector<std::string> files;
        bool isSession;
        bool takes;
    } cases[] = {
        {"empty", {}, false, true},
        {"what rtorrent leaves without torrents",
         {"rtorrent.lock", "rtorrent.input_history"},
         false,
         true},
        {"a torrent with its state", {kHash + ".torrent", kHash + ".torrent.rtorrent"}, true, true},
        {"a metainfo alone", {kHash + ".torrent"}, false, false},
        {"lower-case names",
         {"0123456789abcdef0123456789abcdef01234567.torrent",
          "0123456789abcdef0123456789abcdef01234567.torrent.rtorrent"},
         false,
         false},
        {"another client's", {"settings.json", "torrents/x.torrent"}, false, false},
    };
    for (const auto& c : cases) {
        // Made anew for each case, or the files of an earlier case would change the answer.
        TempDir dir;
        for (const std::string& file : c.files) {
            WriteFile(dir.path() / file, "de");
        }
        EXPECT_EQ(IsSessionDir(dir.path()), c.isSession) << c.what;
        EXPECT_EQ(TakesSessionDir(dir.path()), c.takes) << c.what;
    }
    EXPECT_FALSE(TakesSessionDir("/nonexistent/session"));
}

// The function gets the rc's text and the home that replaces "~". Blanks, a carriage return and
// quotes around the value are dropped. A value computed by a command gives nullopt, and so does a
// text with nothing but other keys, even one that also starts with "session.".
TEST(SessionDirTest, SessionPathOfTheRcFile) {
    const fs::path home = "/home/user";
    const struct {
        std::string rc;
        std::optional<fs::path> session;
    } cases[] = {
        {"session.path.set = /srv/session\n", fs::path("/srv/session")},
        {"  session.path.set=\"/srv/with space\"  \r\n", fs::path("/srv/with space")},
        {"session.path.set = ~/.session\n", home / ".session"},
        {"session = ~/old/session\n", home / "old/session"},
        {"session.path.set = /a\nsession.path.set = /b\n", fs::path("/b")},  // the last one
        {"# session.path.set = /commented\n", std::nullopt},
        {"session.path.set = (cat, (cfg.basedir), \"session/\")\n", std::nullopt},
        {"session.use_lock = yes\ndirectory.default.set = /data\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RcSessionPath(c.rc, home), c.session) << c.rc;
    }
}

// The session of the rc in the process's home, else the two usual ones; the account's home
// stands in for a missing HOME.
TEST(SessionDirTest, DefaultDirsFromTheRcElseTheUsualOnes) {
    TempDir home;
    // Replaces the process's environment, so the result does not depend on the real HOME. Other
    // variables read as empty.
    class Environment : public ClientEnvironment {
    public:
        Environment(std::string home, std::string account) : home(home), account(account) {}
        std::string Variable(const char* name) const override {
            return std::string(name) == "HOME" ? home : "";
        }
        std::string AccountHome() const override { return account; }

    private:
        std::string home, account;
    };
    const fs::path usual[] = {home.path() / ".session", home.path() / ".rtorrent" / "session"};
    // HOME goes before the account's home, so "/elsewhere" must not show up. Neither usual
    // directory exists here: the result is a list of candidates, in this order.
    EXPECT_EQ(SessionDefaultDirs(Environment(home.path().string(), "/elsewhere")),
              std::vector<fs::path>(std::begin(usual), std::end(usual)));
    EXPECT_EQ(SessionDefaultDirs(Environment("", home.path().string())),
              std::vector<fs::path>(std::begin(usual), std::end(usual)));
    // With no home at all the list is empty, not filled with paths relative to the working
    // directory.
    EXPECT_TRUE(SessionDefaultDirs(Environment("", "")).empty());
    // Written last because the calls above need a home without an rc. The path it names replaces
    // both usual ones.
    WriteFile(home.path() / ".rtorrent.rc", "session.path.set = ~/named\n");
    EXPECT_EQ(SessionDefaultDirs(Environment(home.path().string(), "")),
              std::vector<fs::path>{home.path() / "named"});
}

}  // namespace
