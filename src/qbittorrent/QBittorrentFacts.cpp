/*
 * Translates the "qBt-" keys of a resume file, along with libtorrent's paused and auto_managed
 * flags, into QBittorrentFacts. ReadFastResumeFacts looks up each key and supplies a default where
 * it is absent, while RatioLimit deals with the two spellings of the ratio. SplitTags serves the
 * database reader, whose tags come as one comma-separated column instead of a list.
 */
#include "qbittorrent/QBittorrentFacts.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Ratio limits below -2 mean nothing to qBittorrent; a limit of a million is beyond any use.
constexpr double kMaxRatio = 1e6;

// The fallback applies only when the field gives no text; text that is present but empty stays
// empty.
std::string Text(const Field& field, std::string fallback) {
    const std::optional<std::string_view> text = field.OptionalBytes();
    return text ? std::string(*text) : fallback;
}

std::optional<std::string> OptionalText(const Field& field) {
    const std::optional<std::string_view> text = field.OptionalBytes();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// "qBt-ratioLimit": an integer, the ratio times 1000, or (as qBittorrent also reads it) the ratio
// as decimal text.
double RatioLimit(const Field& field) {
    if (field.IsNone()) {
        return -2;
    }
    double ratio = 0;
    if (field.Get()->IsInt()) {
        // 1500 gives 1.5; the lower bound -2000 gives -2, the same value an absent key gets.
        ratio = static_cast<double>(field.Int(-2000, kInt64Max, "a ratio times 1000")) / 1000;
    } else {
        const std::string_view text = field.Bytes();
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), ratio);
        // The number must use up the whole text: for "1.5x" parsing stops at the 'x' and the value
        // is refused.
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
            field.Refuse("a ratio");
        }
    }
    // from_chars accepts "inf" and "nan", and NaN would pass both comparisons, hence the separate
    // test for a finite value.
    if (!std::isfinite(ratio) || ratio < -2 || ratio > kMaxRatio) {
        field.Refuse("a ratio");
    }
    return ratio;
}

}  // namespace

QBittorrentFacts ReadFastResumeFacts(const Field& resume) {
    QBittorrentFacts facts;
    facts.savePath = OptionalText(resume["qBt-savePath"]);
    facts.downloadPath = OptionalText(resume["qBt-downloadPath"]);
    if (facts.downloadPath && facts.downloadPath->empty()) {
        facts.downloadPath.reset();
    }
    if (facts.savePath && facts.savePath->empty()) {
        facts.savePath.reset();  // qBittorrent takes an empty one as automatic management too
    }
    facts.category = Text(resume["qBt-category"], "");
    const Field tags = resume["qBt-tags"];
    const std::size_t tagCount = tags.IsNone() ? 0 : tags.List().Size();
    for (std::size_t i = 0; i < tagCount; ++i) {
        facts.tags.emplace_back(tags[i].Bytes());
    }
    facts.name = Text(resume["qBt-name"], "");
    const bool paused = resume["paused"].OptionalBool().value_or(false);
    const bool autoManaged = resume["auto_managed"].OptionalBool().value_or(true);
    // auto_managed decides what paused means: without it, a paused torrent is stopped and a
    // running one forced. With it, neither holds, which is also the result when both keys are
    // absent.
    facts.stopped = paused && !autoManaged;
    facts.forced = !paused && !autoManaged;
    facts.ratioLimit = RatioLimit(resume["qBt-ratioLimit"]);
    const char* minutes = "a number of minutes";
    facts.seedingTimeLimit =
        resume["qBt-seedingTimeLimit"].OptionalInt(-2, kInt32Max, minutes).value_or(-2);
    facts.inactiveSeedingTimeLimit =
        resume["qBt-inactiveSeedingTimeLimit"].OptionalInt(-2, kInt32Max, minutes).value_or(-2);
    // Passing the field's current value as the fallback keeps the default from QBittorrentFacts
    // when the key is absent; the same goes for the content layout and stop condition.
    facts.shareLimitAction = Text(resume["qBt-shareLimitAction"], facts.shareLimitAction);
    facts.firstLastPiecePriority =
        resume["qBt-firstLastPiecePriority"].OptionalBool().value_or(false);
    facts.seedStatus = resume["qBt-seedStatus"].OptionalBool().value_or(false);
    facts.contentLayout = Text(resume["qBt-contentLayout"], facts.contentLayout);
    facts.stopCondition = Text(resume["qBt-stopCondition"], facts.stopCondition);
    return facts;
}

std::vector<std::string> SplitTags(const std::string& column) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= column.size()) {
        std::size_t end = column.find(',', start);
        end = end == std::string::npos ? column.size() : end;
        // Skips empty pieces: "a,,b" gives "a" and "b", and an empty column gives no tags.
        if (end > start) {
            tags.push_back(column.substr(start, end - start));
        }
        // After the last piece this is one past the column's size, which ends the loop.
        start = end + 1;
    }
    return tags;
}
