/*
 * Tests the CPU scores, the device readers and the CPU monitor. Scores and the tick formula are
 * compared with exact values from fixed input. Readings of the running machine differ from host to
 * host, so those tests check ranges and relations between values instead.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/sdk/cmac_dev_info.h"
#include "runtime/sdk/cpu_level.h"
#include "runtime/sdk/ga_cpu_monitor.h"

namespace {

// Family and flags default to 0, so desktop cases can leave them out; their score does not use
// either.
TCPULimit Limit(uint32_t mhz, uint32_t cores, const char* brand, uint32_t family = 0, uint64_t flags = 0) {
    TCPULimit limit;
    limit.dwClock = mhz;
    limit.dwCores = cores;
    limit.dwFamily = family;
    limit.u64InstructionSet = flags;
    std::strncpy(limit.szBrand, brand, TCPULimit::kBrandSize - 1);
    return limit;
}

TEST(CpuLevelTest, ScoresFollowClockCoresAndBrand) {
    struct Case {
        const char* name;
        TCPULimit limit;
        int type;
        int score;
    };
    // The atom case shows that list order decides, not position in the brand: 2000 MHz gives 15,
    // one core keeps it, and 15 x 40 / 100 = 6.
    const Case cases[] = {
        {"3600 MHz, 4 cores, i7-4", Limit(3600, 4, "Intel(R) Core(TM) i7-4790K"), kCpuLevelDesktop, 151},
        {"plain i7", Limit(3600, 4, "Intel Core i7 CPU"), kCpuLevelDesktop, 129},
        {"below 975 MHz", Limit(974, 8, "i7-4770"), kCpuLevelDesktop, 0},
        {"two cores truncate 2.5 first", Limit(1300, 2, "Core 2 Duo"), kCpuLevelDesktop, 27},
        {"six or more cores", Limit(3700, 12, "Xeon"), kCpuLevelDesktop, 150},
        {"atom before anything else", Limit(2000, 1, "Intel atom i7"), kCpuLevelDesktop, 6},
        {"iOS one core", Limit(0, 1, "", 8), kCpuLevelIos, 13},
        {"iOS family 7", Limit(0, 2, "", 7), kCpuLevelIos, 25},
        {"iOS family 16", Limit(0, 2, "", 16), kCpuLevelIos, 35},
        {"iOS other family", Limit(0, 2, "", 9), kCpuLevelIos, 18},
        {"ARM 4 cores 2000 MHz with flags", Limit(2000, 4, "", 0, 1), kCpuLevelArm, 65},
        {"ARM halved without flags", Limit(2000, 4, "", 0, 0), kCpuLevelArm, 32},
        {"ARM below 400 MHz", Limit(399, 2, "", 0, 1), kCpuLevelArm, 0},
        {"unknown kind", Limit(3600, 4, "i7-4"), 7, 18},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message, since all cases share one expectation line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalcCpuLevel(c.limit, c.type), c.score);
    }
}

TEST(DeviceInfoTest, LinuxReadersDescribeThisMachine) {
    CMacDevInfo device;
    EXPECT_FALSE(device.getDevName().empty());
    EXPECT_GE(device.getCpuCnt(), 1u);
    EXPECT_GE(device.getLogicCpuCnt(), device.getCpuCnt());
    const std::string os = device.getOSType();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(os.rfind("Linux", 0), 0u);
    EXPECT_GT(os.size(), std::strlen("Linux"));
    EXPECT_FALSE(device.getCpuFreq().empty());
#if defined(__x86_64__)
    EXPECT_EQ(device.getCpuArchType(), 1u);
#endif
    tagCPULimit info;
    GetLocalCPUInfo(info);
    EXPECT_EQ(info.dwCores, device.getCpuCnt());
    EXPECT_EQ(info.u64InstructionSet, 0u);
    EXPECT_GE(GetCpuLevel(), 0);
}

TEST(CpuMonitorTest, RatesStayInRangeAndNoElapsedTickGivesZero) {
    // The values follow the field order user, system, idle, nice. Identical readings make the
    // total delta 0, which must return 0 rather than divide by it.
    ga_cpu_monitor::CpuTicks same{100, 50, 1000, 5};
    EXPECT_EQ(ga_cpu_monitor::CalcCpuRate(same, same), 0.0f);
    // User grows by 30 and system by 10, idle by 60 and nice by 0.
    ga_cpu_monitor::CpuTicks later{130, 60, 1060, 5};
    EXPECT_FLOAT_EQ(ga_cpu_monitor::CalcCpuRate(same, later), 40.0f);  // 40 busy of 100

    // One monitor serves all rounds, so the first usage covers the time since the process started
    // and later ones the time since the previous round.
    ga_cpu_monitor monitor;
    for (int i = 0; i < 3; ++i) {  // back-to-back calls often see no new tick
        const float rate = monitor.get_cpu_rate();
        EXPECT_GE(rate, 0.0f);
        EXPECT_LE(rate, 100.0f);
        const float usage = monitor.get_cpu_usage();
        EXPECT_GE(usage, 0.0f);
        EXPECT_LE(usage, 100.0f);
    }
}

}  // namespace
