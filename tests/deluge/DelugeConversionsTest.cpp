/*
 * Checks by table how Deluge's speeds and file priorities become Box values. Speeds go through
 * ToSpeedLimit, which returns a mode and bytes per second. Priorities go through
 * ApplyFilePriority, which writes into a FileInfo and picks its scale by the pickle protocol: 0
 * and 1 share one table, 2 and 5 the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "deluge/DelugeConversions.h"

namespace {

// Deluge's pairs of state KiB/s and libtorrent's bytes per second, measured; 0 and below are no
// limit of the torrent's own (Deluge's session limits still apply).
TEST(ToSpeedLimit, ModeAndValueInBytesPerSecond) {
    struct Case {
        double speed;
        Box::LimitMode mode;
        double value;
    };
    const Case cases[] = {
        {-1, Box::LimitMode::UseGlobal, 0.0},
        {-2147483648.0, Box::LimitMode::UseGlobal, 0.0},
        {0, Box::LimitMode::UseGlobal, 0.0},
        {1, Box::LimitMode::Enabled, 1024.0},
        {10, Box::LimitMode::Enabled, 10240.0},
        {50, Box::LimitMode::Enabled, 51200.0},
        {77, Box::LimitMode::Enabled, 78848.0},
        {123.5, Box::LimitMode::Enabled, 126464.0},
        {2048, Box::LimitMode::Enabled, 2097152.0},
        {0.3, Box::LimitMode::Enabled, 307.0},  // rounded to whole bytes
        // Beyond the 32-bit range once multiplied: kept exact.
        {2147483647, Box::LimitMode::Enabled, 2199023254528.0},
    };
    for (const Case& c : cases) {
        const Box::Limit limit = ToSpeedLimit(c.speed);
        EXPECT_EQ(limit.mode, c.mode) << c.speed;
        // Compared without a tolerance, so a fraction left unrounded fails: 0.3 * 1024 is 307.2
        // and must give 307.
        EXPECT_EQ(limit.value, c.value) << c.speed;
    }
}

struct PriorityCase {
    std::int32_t deluge;
    bool doNotDownload;
    std::int32_t priority;
};

void ExpectPriorities(int pickleProtocol, const std::vector<PriorityCase>& cases) {
    for (const PriorityCase& c : cases) {
        Box::FileInfo file;
        file.priority = 99;
        // Both fields start out wrong, the flag inverted and the priority at 99, so a field left
        // unwritten fails.
        file.doNotDownload = !c.doNotDownload;
        ApplyFilePriority(c.deluge, pickleProtocol, file);
        EXPECT_EQ(file.doNotDownload, c.doNotDownload) << pickleProtocol << " " << c.deluge;
        EXPECT_EQ(file.priority, c.priority) << pickleProtocol << " " << c.deluge;
    }
}

TEST(ApplyFilePriority, Deluge1Scale) {
    // The rows from 1 up fit (p - 1) * 20 / 6, rounded: 3 gives 6.67, so 7. The 8 shows that
    // values past 7 are not clamped.
    const std::vector<PriorityCase> table = {
        {-3, false, 0}, {-1, false, 0}, {0, true, 0},   {1, false, 0},
        {2, false, 3},  {3, false, 7},  {4, false, 10}, {5, false, 13},
        {6, false, 17}, {7, false, 20}, {8, false, 23},
    };
    ExpectPriorities(0, table);
    ExpectPriorities(1, table);
}

TEST(ApplyFilePriority, Deluge2Scale) {
    // Here 4 is the middle and the rows from 1 up fit (p - 4) * 20 / 3, rounded: 2 gives -13.
    const std::vector<PriorityCase> table = {
        {-1, false, 0}, {0, true, 0},  {1, false, -20}, {2, false, -13}, {3, false, -7},
        {4, false, 0},  {5, false, 7}, {6, false, 13},  {7, false, 20},  {8, false, 27},
    };
    ExpectPriorities(2, table);
    ExpectPriorities(5, table);
}

}  // namespace
