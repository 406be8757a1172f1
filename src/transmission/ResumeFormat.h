#pragma once

#include <cstdint>
#include <string_view>

// Transmission's resume file, "resume/<hash40>.resume": a bencoded dictionary that 3.00 and 4.x
// read and write alike. The facts its reader (TransmissionSourceResume.h) and its writer
// (TransmissionTargetResume.h) share, each defined once here; what the daemons make of each key
// is said where it is read and written.
namespace transmission {

// The unit of completion: "progress" / "blocks" holds one bit per block of 16 KiB of payload,
// most significant bit first.
constexpr std::uint32_t kBlockSize = 16384;

// Top-level keys, both versions.
constexpr std::string_view kActivityDate = "activity-date";
constexpr std::string_view kAddedDate = "added-date";
constexpr std::string_view kCorrupt = "corrupt";
constexpr std::string_view kDestination = "destination";
constexpr std::string_view kDoNotDownload = "dnd";  // one 0/1 per file
constexpr std::string_view kDoneDate = "done-date";
constexpr std::string_view kDownloaded = "downloaded";
constexpr std::string_view kDownloadingSeconds = "downloading-time-seconds";
constexpr std::string_view kFiles = "files";           // renamed paths, "" for a file kept
constexpr std::string_view kIdleLimit = "idle-limit";  // also its member holding the minutes
constexpr std::string_view kIncompleteDir = "incomplete-dir";
constexpr std::string_view kLabels = "labels";
constexpr std::string_view kMaxPeers = "max-peers";
constexpr std::string_view kName = "name";
constexpr std::string_view kPaused = "paused";
constexpr std::string_view kPriority = "priority";  // -1 low, 0 normal, 1 high, per file
constexpr std::string_view kProgress = "progress";
constexpr std::string_view kRatioLimit = "ratio-limit";  // also its member holding the ratio
constexpr std::string_view kSeedingSeconds = "seeding-time-seconds";
constexpr std::string_view kSpeedLimitDown = "speed-limit-down";
constexpr std::string_view kSpeedLimitUp = "speed-limit-up";
constexpr std::string_view kUploaded = "uploaded";
// 4.x only; 3.00 drops it when it rewrites the file.
constexpr std::string_view kSequentialDownload = "sequential_download";

// Members of "progress".
constexpr std::string_view kBlocks = "blocks";      // kAll, kNone or the bit field
constexpr std::string_view kHave = "have";          // kAll; read only without "blocks"
constexpr std::string_view kBitfield = "bitfield";  // the older "blocks", read only
constexpr std::string_view kTimeChecked = "time-checked";
constexpr std::string_view kAll = "all";
constexpr std::string_view kNone = "none";

// Members of "ratio-limit" (besides the ratio itself, kRatioLimit) and its modes.
constexpr std::string_view kRatioMode = "ratio-mode";
constexpr std::int64_t kRatioModeSession = 0;  // the session's ratio
constexpr std::int64_t kRatioModeOwn = 1;      // the torrent's own "ratio-limit"
constexpr std::int64_t kRatioModeNone = 2;     // no limit at all

// The member of "idle-limit" besides the minutes; its modes are those of "ratio-mode".
constexpr std::string_view kIdleMode = "idle-mode";

// Members of "speed-limit-down" and "speed-limit-up".
constexpr std::string_view kSpeedBps = "speed-Bps";  // bytes per second
constexpr std::string_view kSpeedKiB = "speed";      // the older KiB/s, read only
constexpr std::string_view kUseSpeedLimit = "use-speed-limit";
// One flag for both directions: the daemons read the download dictionary's first.
constexpr std::string_view kUseGlobalSpeedLimit = "use-global-speed-limit";

}  // namespace transmission
