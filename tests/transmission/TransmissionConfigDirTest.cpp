/*
 * Checks the ordered list of default Transmission configuration directories for five environments,
 * from all three variables set down to nothing known. Each case builds a MapEnvironment, which
 * answers from a map and a fixed account home instead of the real process, and compares the whole
 * list that TransmissionDefaultDirs returns, so order and absence count as much as content.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/ClientEnvironment.h"
#include "transmission/TransmissionConfigDir.h"

namespace {

namespace fs = boost::filesystem;

class MapEnvironment : public ClientEnvironment {
public:
    MapEnvironment(std::map<std::string, std::string> variables, std::string accountHome)
        : variables(std::move(variables)), accountHome(std::move(accountHome)) {}

    std::string Variable(const char* name) const override {
        const auto found = variables.find(name);
        // An unset variable reads as an empty string, so a case leaves a variable out simply by
        // not listing it.
        return found == variables.end() ? "" : found->second;
    }
    std::string AccountHome() const override { return accountHome; }

private:
    std::map<std::string, std::string> variables;
    std::string accountHome;
};

// The daemon's directory, then the desktop clients' (transmission-gtk, transmission-qt), under
// the configuration home the environment gives, after $TRANSMISSION_HOME and before Debian's
// system daemon.
TEST(TransmissionConfigDirTest, DefaultDirectoriesAsTheProgramsKeepThem) {
    // Ends each expected list, and is the whole list when neither a variable nor an account home
    // is given.
    const fs::path system = "/var/lib/transmission-daemon/.config/transmission-daemon";
    const struct {
        std::map<std::string, std::string> variables;
        std::string accountHome;
        std::vector<fs::path> dirs;
    } cases[] = {
        {{{"TRANSMISSION_HOME", "/th"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
         "/a",
         {"/th", "/x/transmission-daemon", "/x/transmission", system}},
        {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
         "/a",
         {"/x/transmission-daemon", "/x/transmission", system}},
        {{{"HOME", "/h"}},
         "/a",
         {"/h/.config/transmission-daemon", "/h/.config/transmission", system}},
        {{}, "/a", {"/a/.config/transmission-daemon", "/a/.config/transmission", system}},
        {{}, "", {system}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransmissionDefaultDirs(MapEnvironment(c.variables, c.accountHome)), c.dirs)
            << c.dirs.front();
    }
}

}  // namespace
