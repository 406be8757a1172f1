#include "qbittorrent/FastResume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libtorrent/ResumeWriter.h"
#include "qbittorrent/QBittorrentPriority.h"

namespace {

constexpr std::int64_t kRatioGlobal = -2000;  // ratio limits are kept in thousandths
constexpr std::int64_t kRatioNone = -1000;
constexpr std::int64_t kSeedingTimeGlobal = -2;

std::int64_t RatioLimit(const Box::Limit& limit) {
    switch (limit.mode) {
        case Box::LimitMode::Enabled:
            if (limit.value >= 0) {
                return std::llround(std::min(limit.value, 1e9) * 1000);
            }
            return kRatioNone;
        case Box::LimitMode::Disabled:
            return kRatioNone;
        case Box::LimitMode::UseGlobal:
            break;
    }
    return kRatioGlobal;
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
    resume.Add("qBt-name").Bytes(box.name);
    resume.Add("qBt-ratioLimit").Int(RatioLimit(box.ratioLimit));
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
