// Dates of a Transmission resume file: a time from 0 to 2^32 - 1 is taken, anything else skips the
// torrent, naming the key and the value; a date of another kind is ignored, as the daemons do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/BencodeDecoder.h"
#include "common/TorrentError.h"
#include "transmission/TransmissionSourceResume.h"

namespace {

Box Applied(const std::string& resume) {
    Box box;
    box.infoHash = std::string(40, 'a');
    box.name = "dated";
    const Document document = DecodeBencode(resume);
    ApplyResume(document.Root(), "/default", box);
    return box;
}

TEST(TransmissionSourceDatesTest, DatesOutOfRangeSkipTheTorrent) {
    for (const char* key : {"added-date", "done-date", "activity-date"}) {
        const std::string name = std::to_string(std::string(key).size()) + ":" + key;
        for (const std::int64_t time :
             {std::int64_t{-1}, std::int64_t{1} << 32, std::int64_t{1} << 40}) {
            try {
                Applied("d" + name + "i" + std::to_string(time) + "ee");
                ADD_FAILURE() << key << " " << time << ": accepted";
            } catch (const TorrentError& error) {
                EXPECT_EQ(error.Id(), std::string(40, 'a'));
                EXPECT_EQ(error.Name(), "dated");
                EXPECT_EQ(std::string(error.what()), "resume file: \"" + std::string(key) +
                                                         "\" is " + std::to_string(time) +
                                                         ", not a time");
            }
        }
    }
    const Box box = Applied("d13:activity-datei4294967295e10:added-datei0e9:done-datei17ee");
    EXPECT_EQ(box.lastActivityTime, 4294967295);
    EXPECT_EQ(box.addedTime, 0);
    EXPECT_EQ(box.completedTime, 17);
    const Box ignored = Applied("d10:added-date3:nowe");  // not an integer: the daemon's default
    EXPECT_EQ(ignored.addedTime, 0);
    EXPECT_FALSE(ignored.lastActivityTime);
}

}  // namespace
