// The files a Deluge 2 target shares between its torrents: torrents.state and
// torrents.fastresume merged into what a used directory holds (Deluge's own fixture files),
// the refusals, and label.conf / core.conf.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <set>
#include <string>
#include <vector>

#include "codec/BencodeDecoder.h"
#include "codec/CodecTestSupport.h"
#include "codec/PickleDecoder.h"
#include "common/Exception.h"
#include "deluge/DelugeLabelConf.h"
#include "deluge/DelugeStateFiles.h"
#include "io/MigrationTransaction.h"
#include "support/PythonPickle.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Deluge 2.2.0's directory: 10 torrents, queue values -1 to 3, a magnet among them.
const fs::path kUsedState = fs::path(TM_TEST_DATA) / "deluge2.2" / "state";
// In the fixture and in none of the additions below, so it must survive every merge.
const char kKeptId[] = "768aaa2d367677a76c8323f4cfd84c2930325baf";
const char kReplacedId[] = "466bb9a2f53b18d72554f6226c408ce94ded6475";  // queue 1
// Its addition carries empty resume data, which tests that an old value is removed without a new
// one taking its place.
const char kMagnetId[] = "945f92fc1fb5f7c7f4fcf9565f9c870245fde59e";

// Builds one torrent to merge in. The save path "/new" shows that an entry came from here and not
// from the fixture. A null queue means the source gave the torrent no place, and then addedTime
// decides its position. The default resume data is the dictionary {x: 1}, 8 bytes long.
DelugeStateFiles::Addition Added(const std::string& id, std::optional<std::int64_t> queue,
                                 std::int64_t addedTime, std::string resume = "d1:xi1ee") {
    DelugeStateFiles::Addition addition;
    addition.state.torrentId = id;
    addition.state.savePath = "/new";
    addition.resume = std::move(resume);
    addition.sourceQueue = queue;
    addition.addedTime = addedTime;
    return addition;
}

// The reader ends with this function, while the callers merge afterwards, so Read must have taken
// in all it needs before it returns.
DelugeStateFiles ReadState(const fs::path& stateDir) {
    MigrationTransaction reader(false);
    return DelugeStateFiles::Read(stateDir, reader);
}

// Gives the text of the refusal, or "not refused", which matches no expected message and so fails
// the case. Exceptions of other types are not caught here.
std::string Message(const fs::path& stateDir) {
    try {
        ReadState(stateDir);
    } catch (const Exception& error) {
        return error.what();
    }
    return "not refused";
}

// Entries of a decoded torrents.state by torrent id.
std::map<std::string, Json::Value> EntriesById(const Document& state) {
    // The map owns its strings and JSON values, so it does not depend on the document. Entries
    // with the same id would collapse into one, which the comparison of whole id lists would still
    // show.
    std::map<std::string, Json::Value> entries;
    for (const Value& entry : *state.Root().Find("torrents")) {
        entries[std::string(entry.Find("torrent_id")->AsBytes())] = ToJson(entry);
    }
    return entries;
}

// Keeps order and duplicates, which the map above loses. The document must have a "torrents" list
// whose entries all have a "torrent_id".
std::vector<std::string> IdsInOrder(const Document& state) {
    std::vector<std::string> ids;
    for (const Value& entry : *state.Root().Find("torrents")) {
        ids.emplace_back(entry.Find("torrent_id")->AsBytes());
    }
    return ids;
}

// The order of the new entries is by source queue first, so the replaced one (0), 'a' (1) and 'e'
// (2). Those without a place follow by time added: 'b' and 'd' at 3, then 'c' at 5. The vector is
// deliberately not in that order.
TEST(DelugeTargetFiles, AUsedStateKeepsItsEntriesAndQueuesTheNewOnesAfterThem) {
    std::vector<DelugeStateFiles::Addition> added = {
        Added(std::string(40, 'c'), std::nullopt, 5),
        Added(std::string(40, 'a'), 1, 9),
        Added(kReplacedId, 0, 9),
        Added(std::string(40, 'b'), std::nullopt, 3),
        Added(std::string(40, 'd'), std::nullopt, 3),  // after 'b': the same time, by id
        Added(std::string(40, 'e'), 2, 1),             // finished: no place in the queue
    };
    // Refers to 'e' by position, so it has to stay the last element of the list above.
    added.back().state.isFinished = true;
    const Document old = DecodePickle(ReadFile(kUsedState / "torrents.state"));
    const Document merged = DecodePickle(ReadState(kUsedState).MergedState(added));
    const std::map<std::string, Json::Value> before = EntriesById(old);
    const std::map<std::string, Json::Value> after = EntriesById(merged);
    // Six are added but one carries an id already in the state, so the total grows by five.
    ASSERT_EQ(after.size(), before.size() + 5);
    for (const auto& [id, entry] : before) {
        if (id != kReplacedId) {
            EXPECT_PRED2(SameTree, after.at(id), entry) << id;
        }
    }
    EXPECT_EQ(after.at(kReplacedId)["save_path"].asString(), "/new");
    // Old ones in their order, then the source's queue order; the highest old queue value is 3.
    std::vector<std::string> expected = IdsInOrder(old);
    // A replaced entry gives up its old position and is listed with the new ones. The fixture must
    // contain the id, because erasing at end() is undefined.
    expected.erase(std::find(expected.begin(), expected.end(), kReplacedId));
    for (const std::string& id :
         {std::string(kReplacedId), std::string(40, 'a'), std::string(40, 'e'),
          std::string(40, 'b'), std::string(40, 'd'), std::string(40, 'c')}) {
        expected.push_back(id);
    }
    EXPECT_EQ(IdsInOrder(merged), expected);
    // Numbering goes on from the old maximum of 3, so the first queued addition gets 4 and the
    // next 5. 'e' sorts by its source queue too, but as a finished torrent it uses up no number.
    EXPECT_EQ(after.at(kReplacedId)["queue"].asInt(), 4);
    EXPECT_EQ(after.at(std::string(40, 'a'))["queue"].asInt(), 5);
    for (const char id : {'e', 'b', 'd', 'c'}) {  // finished, or without a place in the source
        EXPECT_EQ(after.at(std::string(40, id))["queue"].asInt(), -1) << id;
    }
}

// Python sees what Deluge will: one TorrentManagerState whose torrents are all TorrentState
// objects with int queues, the old ones meaning what they meant.
TEST(DelugeTargetFiles, PythonLoadsTheMergedStateAsDelugeObjects) {
    const std::string merged =
        ReadState(kUsedState).MergedState({Added(std::string(40, 'a'), 0, 1)});
    // A state directory that does not exist is read as a new one, not refused.
    const std::string empty = ReadState(fs::path("/nonexistent")).MergedState({});
    const std::string m = "deluge.core.torrentmanager";
    // type(t.queue) is int is stricter than isinstance, which would also accept a bool. all() is
    // true for an empty list, so each use adds its own check of how many torrents there are.
    const std::string objects =
        "type(got).__module__ == '" + m + "' and type(got).__name__ == 'TorrentManagerState' " +
        "and all(type(t).__module__ == '" + m + "' and type(t).__name__ == 'TorrentState' and " +
        "type(t.queue) is int for t in got.torrents)";
    Json::Value cases(Json::arrayValue);
    cases.append(PythonCase("objects", merged, objects + " and len(got.torrents) == 11", "check"));
    // Slicing off the first 10 works because the merge puts the new torrent after the old ones.
    // Both sides are loaded by Python, so the comparison does not lean on the C++ decoder.
    cases.append(PythonCase("old entries", merged,
                            "plain(got)['torrents'][:10] == plain(load_file('" +
                                (kUsedState / "torrents.state").string() + "'))['torrents']",
                            "check"));
    cases.append(PythonCase("empty", empty, objects + " and got.torrents == []", "check"));
    const Json::Value results = LoadInPython(cases);
    // Stops here on a mismatch, as the loop below would pass without checking anything if no
    // results came back.
    ASSERT_EQ(results.size(), cases.size()) << "pickle_load.py failed";
    for (const Json::Value& result : results) {
        EXPECT_TRUE(result["equal"].asBool())
            << result["name"].asString() << ": " << result["loaded"].asString();
    }
}

TEST(DelugeTargetFiles, AUsedFastResumeKeepsItsValuesByteForByte) {
    const Document old = DecodeBencode(ReadFile(kUsedState / "torrents.fastresume"));
    const std::vector<DelugeStateFiles::Addition> added = {
        Added(std::string(40, 'a'), 0, 1, "d4:newsi1ee"),
        Added(kReplacedId, 1, 1, "d8:replacedi1ee"),
        Added(kMagnetId, 2, 1, ""),  // a magnet: its old value goes, none comes
    };
    const Document merged = DecodeBencode(ReadState(kUsedState).MergedFastResume(added));
    const Value& root = merged.Root();
    // The replaced id changes its value but not the count, so the new key and the removed magnet
    // cancel out.
    EXPECT_EQ(root.Size(), old.Root().Size());  // +1 new, -1 magnet
    for (const Member* member = old.Root().MembersBegin(); member != old.Root().MembersEnd();
         ++member) {
        if (member->key == kReplacedId || member->key == kMagnetId) {
            continue;
        }
        ASSERT_NE(root.Find(member->key), nullptr) << member->key;
        // Compares the encoded bytes, so a value that was decoded and written again in another
        // form would fail even if it meant the same.
        EXPECT_EQ(root.Find(member->key)->Raw(), member->value.Raw()) << member->key;
    }
    EXPECT_EQ(root.Find(kMagnetId), nullptr);
    EXPECT_EQ(root.Find(kReplacedId)->AsBytes(), "d8:replacedi1ee");
    EXPECT_EQ(root.Find(std::string(40, 'a'))->AsBytes(), "d4:newsi1ee");
    // Names one key outright, so the loop over the old members cannot pass merely because it had
    // no such key to visit.
    ASSERT_NE(root.Find(kKeptId), nullptr);
}

TEST(DelugeTargetFiles, ANewDirectoryHasOnlyWhatIsAdded) {
    const TempDir dir;
    const DelugeStateFiles files = ReadState(dir.path() / "state");
    // Torrent 'b' has no resume data and gets no key at all, not an empty value. In the expected
    // text 8 is the length of "d1:xi1ee", and the last "e" closes the outer dictionary.
    EXPECT_EQ(files.MergedFastResume({Added(std::string(40, 'a'), 0, 1, "d1:xi1ee"),
                                      Added(std::string(40, 'b'), 0, 1, "")}),
              "d40:" + std::string(40, 'a') + "8:d1:xi1eee");
    EXPECT_EQ(files.MergedFastResume({}), "de");
    const Document state = DecodePickle(files.MergedState({Added(std::string(40, 'a'), 7, 1)}));
    EXPECT_EQ(IdsInOrder(state), std::vector<std::string>{std::string(40, 'a')});
    // The source's queue value 7 only orders the additions. With no old entries the numbering
    // starts at 0.
    EXPECT_EQ((*state.Root().Find("torrents"))[0].Find("queue")->AsInt(), 0);
}

TEST(DelugeTargetFiles, WithoutItsFastResumeTheBackupDelugeWouldReadIsKept) {
    const TempDir dir;
    const fs::path state = dir.path() / "state";
    WriteFile(state / "torrents.state", ReadFile(kUsedState / "torrents.state"));
    // No torrents.fastresume is written and nothing is added, so whatever the merge returns can
    // only have come from this backup.
    WriteFile(state / "torrents.fastresume.bak", "d40:" + std::string(kKeptId) + "4:d1:eee");
    const Document merged = DecodeBencode(ReadState(state).MergedFastResume({}));
    ASSERT_NE(merged.Root().Find(kKeptId), nullptr);
    EXPECT_EQ(merged.Root().Find(kKeptId)->AsBytes(), "d1:e");  // sic: opaque
}

TEST(DelugeTargetFiles, RefusesWhatItCannotMergeInto) {
    const TempDir dir;
    const auto stateDir = [&](const std::string& name) { return dir.path() / name / "state"; };
    const std::string state = ReadFile(kUsedState / "torrents.state");
    // Half of a good pickle, so the data stops before its end.
    WriteFile(stateDir("damaged") / "torrents.state", state.substr(0, state.size() / 2));
    WriteFile(stateDir("empty") / "torrents.state", "");
    // The length is passed because the pickle contains a zero byte, at which the constructor from
    // a plain C string would stop. It holds an empty dictionary, so "torrents" is missing.
    WriteFile(stateDir("no list") / "torrents.state", std::string("\x80\x02}q\x00.", 6));
    // A dictionary whose "torrents" list holds the integer 1 instead of an object. The literal is
    // split after \x01 because the "e" that follows would be read as another hex digit. The
    // length, 23, counts the zero bytes of the key's 4-byte length field.
    WriteFile(stateDir("bad entry") / "torrents.state",
              std::string("\x80\x02}X\x08\0\0\0torrents](K\x01"
                          "es.",
                          23));
    WriteFile(stateDir("backup only") / "torrents.state.bak", state);
    // The resume cases get a good state file, so that the refusal can only be about
    // torrents.fastresume.
    WriteFile(stateDir("bad resume") / "torrents.state", state);
    // Announces a key of 40 bytes and then ends.
    WriteFile(stateDir("bad resume") / "torrents.fastresume", "d40:");
    WriteFile(stateDir("resume list") / "torrents.state", state);
    WriteFile(stateDir("resume list") / "torrents.fastresume", "le");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {fs::path(TM_TEST_DATA) / "deluge13" / "basic" / "state",
         "/deluge13/basic/state/torrents.state: Deluge 1.3 cannot be a migration target (only "
         "Deluge 2 can)"},
        {fs::path(TM_TEST_DATA) / "deluge13" / "empty" / "state", "Deluge 1.3 cannot be"},
        {stateDir("damaged"), "damaged/state/torrents.state: pickle data ends"},
        {stateDir("empty"), "empty/state/torrents.state: empty, not a pickle"},
        {stateDir("no list"),
         "no list/state/torrents.state: not a Deluge torrent state: it has "
         "no list of torrents"},
        {stateDir("bad entry"), "an entry of \"torrents\" is not a TorrentState"},
        {stateDir("backup only"),
         "backup only/state/torrents.state.bak is there without "
         "torrents.state: Deluge would load it"},
        {stateDir("bad resume"), "bad resume/state/torrents.fastresume: "},
        {stateDir("resume list"), "resume list/state/torrents.fastresume: not a dictionary"},
    };
    // Looks for a part of the message, since the full text starts with a temporary path that the
    // table does not spell out.
    for (const auto& [path, message] : cases) {
        EXPECT_NE(Message(path).find(message), std::string::npos) << Message(path);
    }
}

// Lower-casing covers letters beyond ASCII and leaves spaces, punctuation and scripts without case
// as they are. The byte 0xff never occurs in valid UTF-8, and a label that contains it gives an
// empty id, not a shortened one.
TEST(DelugeTargetFiles, LabelIdsInLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"linux", "linux"},
        {"Beta Gamma", "beta gamma"},
        {"tv.shows_2-x", "tv.shows_2-x"},
        {"Séries", "séries"},
        {"名前", "名前"},
        {"MOVIES", "movies"},
        {"", ""},
        {"a\xff", ""},
    };
    for (const auto& [label, id] : cases) {
        EXPECT_EQ(DelugeLabelId(label), id) << label;
    }
}

TEST(DelugeTargetFiles, LabelConfKeepsItsLabelsAndReusesOneOfTheSameName) {
    // Deluge 2.2.0's own label.conf, with the label "linux".
    DelugeConfigFile conf =
        ParseDelugeConfig(ReadFile(fs::path(TM_TEST_DATA) / "deluge2.2" / "label.conf"));
    // A copy, because MergeLabels changes conf.data in place.
    const Json::Value before = conf.data;
    // One label exists already and the other does not, so one call tests both reuse and creation.
    MergeLabels(conf.data, {{std::string(40, 'a'), "linux"}, {std::string(40, 'b'), "new"}});
    const DelugeConfigFile written = ParseDelugeConfig(FormatDelugeConfig(conf));
    EXPECT_EQ(written.header, conf.header);
    // The count below holds only if "linux" is there beforehand: two labels are merged but just
    // one is added.
    ASSERT_TRUE(before["labels"].isMember("linux"));
    for (const std::string& label : before["labels"].getMemberNames()) {
        EXPECT_EQ(written.data["labels"][label], before["labels"][label]) << label;
    }
    EXPECT_EQ(written.data["labels"].size(), before["labels"].size() + 1);
    const Json::Value& fresh = written.data["labels"]["new"];
    EXPECT_EQ(fresh.size(), 16u);
    EXPECT_FALSE(fresh["apply_max"].asBool());
    EXPECT_EQ(fresh["max_download_speed"].asInt(), -1);
    EXPECT_DOUBLE_EQ(fresh["stop_ratio"].asDouble(), 2.0);
    EXPECT_TRUE(fresh["auto_add_trackers"].isArray());
    for (const std::string& id : before["torrent_labels"].getMemberNames()) {
        EXPECT_EQ(written.data["torrent_labels"][id], before["torrent_labels"][id]);
    }
    EXPECT_EQ(written.data["torrent_labels"][std::string(40, 'a')].asString(), "linux");
    EXPECT_EQ(written.data["torrent_labels"][std::string(40, 'b')].asString(), "new");
}

// A default DelugeConfigFile is a usable starting point: its header is already the one expected in
// the text, and MergeLabels creates the missing "labels" and "torrent_labels".
TEST(DelugeTargetFiles, ANewLabelConfInDelugesFormat) {
    DelugeConfigFile conf;
    MergeLabels(conf.data, {{std::string(40, 'a'), "x"}});
    const std::string text = FormatDelugeConfig(conf);
    // rfind with position 0 can match only at the start, so this tests a prefix. The data object
    // follows the header's closing brace with nothing in between.
    EXPECT_EQ(text.rfind("{\n    \"file\": 1,\n    \"format\": 1\n}{\n    \"labels\": ", 0), 0u)
        << text;
    const DelugeConfigFile read = ParseDelugeConfig(text);
    EXPECT_EQ(read.data["torrent_labels"][std::string(40, 'a')].asString(), "x");
}

TEST(DelugeTargetFiles, CoreConfGainsTheLabelPluginAndKeepsTheRest) {
    DelugeConfigFile core = ParseDelugeConfig(
        "{\"file\": 1, \"format\": 1}{\"enabled_plugins\": [\"Scheduler\"], \"max_"
        "connections_global\": 200, \"download_location\": \"/d/Загрузки\", \"x\": 0.1}");
    // The result tells whether the data was changed, so the second call returns false and leaves
    // the list at two plugins.
    EXPECT_TRUE(EnableLabelPlugin(core.data));
    EXPECT_FALSE(EnableLabelPlugin(core.data));  // once only
    const DelugeConfigFile written = ParseDelugeConfig(FormatDelugeConfig(core));
    EXPECT_EQ(written.data["enabled_plugins"].size(), 2u);
    EXPECT_EQ(written.data["enabled_plugins"][0].asString(), "Scheduler");
    EXPECT_EQ(written.data["enabled_plugins"][1].asString(), "Label");
    EXPECT_EQ(written.data["max_connections_global"].asInt(), 200);
    EXPECT_EQ(written.data["download_location"].asString(), "/d/Загрузки");
    EXPECT_DOUBLE_EQ(written.data["x"].asDouble(), 0.1);
    EXPECT_NE(FormatDelugeConfig(core).find("Загрузки"), std::string::npos);  // not \u escapes

    // Without an "enabled_plugins" member the list is created.
    DelugeConfigFile empty;
    EXPECT_TRUE(EnableLabelPlugin(empty.data));
    EXPECT_EQ(ParseDelugeConfig(FormatDelugeConfig(empty)).data["enabled_plugins"][0].asString(),
              "Label");
}

TEST(DelugeTargetFiles, ConfigFilesItCannotMergeIntoAreRefused) {
    // A file needs two complete objects. These have none, only the header, a data object that is
    // cut off, and an array in the place of the data object.
    const std::vector<std::string> damaged = {"", "{\"file\": 1}", "{\"file\": 1, \"format\": 1}{",
                                              "{\"file\": 1}[]"};
    for (const std::string& text : damaged) {
        EXPECT_THROW(ParseDelugeConfig(text), Exception) << text;
    }
    // Parsing accepts this, as both parts are objects. The wrong types are noticed only when
    // something is merged: a string is not taken for a list of plugins even though it reads
    // "Label", and a number cannot hold labels.
    DelugeConfigFile wrong = ParseDelugeConfig("{}{\"enabled_plugins\": \"Label\", \"labels\": 1}");
    EXPECT_THROW(EnableLabelPlugin(wrong.data), Exception);
    EXPECT_THROW(MergeLabels(wrong.data, {{"a", "b"}}), Exception);
}

}  // namespace
