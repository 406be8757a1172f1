#include "qbittorrent/FastResume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "libtorrent/ResumeWriter.h"
#include "qbittorrent/QBittorrentPriority.h"

namespace {

constexpr std::int64_t kRatioUnit = 1000;  // ratio limits are kept in thousandths
constexpr double kMaxRatio = 1e9;
constexpr double kMaxMinutes = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kSeedingTimeGlobal = -2;

// qBittorrent's share limits in units of unit: -2 units the global limit, -1 unit none, else the
// torrent's own, at most cap, rounded to a whole unit.
std::int64_t ShareLimit(const Box::Limit& limit, std::int64_t unit, double cap) {
    switch (limit.mode) {
        case Box::LimitMode::Enabled:
            if (limit.value >= 0) {
                return std::llround(std::min(limit.value, cap) * static_cast<double>(unit));
            }
            return -unit;
        case Box::LimitMode::Disabled:
            return -unit;
        case Box::LimitMode::UseGlobal:
            break;
    }
    return -2 * unit;
}

// qBittorrent's own keys, all beginning "qBt-".
void AddQBittorrentKeys(LibtorrentResumeWriter& resume, const Box& box) {
    const bool finished = resume.IsFinished();
    const bool movesOnCompletion = !finished && !box.completedSavePath.empty();
    resume.Add("qBt-category").Bytes(box.labels.empty() ? std::string() : box.labels.front());
    resume.Add("qBt-contentLayout").Bytes("Original");
    if (movesOnCompletion) {
        resume.Add("qBt-downloadPath").Bytes(box.savePath);
    }
    resume.Add("qBt-firstLastPiecePriority").Int(box.firstLastPiecesFirst.value_or(false) ? 1 : 0);
    // 5.x's; 4.5 ignores it.
    resume.Add("qBt-inactiveSeedingTimeLimit")
        .Int(ShareLimit(box.idleSeedingLimit, 1, kMaxMinutes));
    resume.Add("qBt-name").Bytes(box.name);
    resume.Add("qBt-ratioLimit").Int(ShareLimit(box.ratioLimit, kRatioUnit, kMaxRatio));
    resume.Add("qBt-savePath").Bytes(movesOnCompletion ? box.completedSavePath : box.savePath);
    resume.Add("qBt-seedStatus").Int(finished ? 1 : 0);
    resume.Add("qBt-seedingTimeLimit").Int(kSeedingTimeGlobal);
    resume.Add("qBt-stopCondition").Bytes("None");
    // The first label is the category; the others, which only a source with several labels per
    // torrent has (Transmission), become tags.
    BencodeWriter& tags = resume.Add("qBt-tags").BeginList();
    for (std::size_t i = 1; i < box.labels.size(); ++i) {
        tags.Bytes(box.labels[i]);
    }
    tags.End();
}

}  // namespace

FastResumeFile BuildFastResume(const Box& box) {
    LibtorrentResumeWriter resume(box);
    AddQBittorrentKeys(resume, box);
    const bool finished = resume.IsFinished();
    return {resume.Encode(QBittorrentFilePriority), finished};
}
