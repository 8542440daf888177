/*
 * Describes the CPU of this machine and turns such a description into a score by table lookup.
 * GetCpuLevel fills the description, logs it, copies it into the plain struct that the score
 * functions take and asks CalcCpuLevel for the desktop score. The score functions read just their
 * argument and the constant tables, so they can be run with made-up CPUs.
 */
#include "runtime/sdk/cpu_level.h"

#include <cstring>
#include <iterator>

#include "runtime/sdk/cmac_dev_info.h"
#include "runtime/sdk/log_writer.h"

namespace {

struct ClockScore {
    uint32_t mhz;
    int score;
};

// Desktop clock-to-score rows: the first row whose clock the CPU reaches.
constexpr ClockScore kDesktopRows[] = {{3675, 30}, {3375, 27}, {3075, 24}, {2775, 21}, {2475, 19},
                                       {2175, 17}, {1875, 15}, {1575, 13}, {1275, 10}, {975, 7}};

// ARM rows by core group (0-1, 2-3, 4 and more).
constexpr uint32_t kArmClocks[12] = {3000, 2600, 2400, 2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400};
// Columns line up with kArmClocks, so a clock added or moved there needs the same change in all
// three rows here.
constexpr int kArmScores[3][12] = {{26, 24, 22, 20, 18, 15, 13, 12, 11, 10, 9, 8},
                                   {40, 35, 30, 28, 25, 20, 18, 16, 15, 14, 13, 12},
                                   {70, 68, 67, 65, 62, 60, 58, 55, 35, 30, 20, 15}};

struct BrandFactor {
    const char* text;
    int percent;
};
// Brand factors: the first listed text found in the brand decides.
constexpr BrandFactor kBrandFactors[] = {
    {"atom", 40},       {"Pentium M", 60},      {"i7-3", 130},     {"i7-4", 140},     {"i7", 120},
    {"i5-3", 125},      {"i5-4", 135},          {"i5", 115},       {"i3-3", 120},     {"i3-4", 130},
    {"i3", 110},        {"Core 2 Duo", 110},    {"Pentium 3", 50}, {"Pentium 4", 40}, {"Pentium D", 100},
    {"Pentium G", 110}, {"Pentium CPU G", 110},
};

}  // namespace

int CalcCpuLevelMac(const TCPULimit& limit) {
    int base = 0;
    // Rows run from the highest clock down, so the first one reached is the best: 3600 MHz misses
    // 3675, reaches 3375 and gives 27. Below 975 MHz base stays 0, which makes the whole score 0.
    for (const ClockScore& row : kDesktopRows) {
        if (limit.dwClock >= row.mhz) {
            base = row.score;
            break;
        }
    }
    double coreFactor = 1;
    if (limit.dwCores >= 6)
        coreFactor = 5;
    else if (limit.dwCores >= 4)
        coreFactor = 4;
    else if (limit.dwCores == 3)
        coreFactor = 3;
    else if (limit.dwCores == 2)
        coreFactor = 2.5;
    int brand = 100;
    // The match is case-sensitive and the first hit ends the search, so longer texts must precede
    // the shorter ones they contain. "i7-4790K" gets 140 from "i7-4"; with "i7" listed earlier it
    // would get 120. A brand without a match keeps 100, which changes nothing.
    for (const BrandFactor& factor : kBrandFactors) {
        if (std::strstr(limit.szBrand, factor.text)) {
            brand = factor.percent;
            break;
        }
    }
    // base x 2.5 is truncated before the brand factor applies.
    const int scaled = static_cast<int>(base * coreFactor);
    // Multiplying before the integer division keeps precision: 27 x 4 = 108, then 108 x 140 / 100
    // = 151.
    return scaled * brand / 100;
}

int CalcCpuLevelIos(const TCPULimit& limit) {
    // The core count is tested before the family, so a single-core CPU of family 8 scores 13, not
    // 35.
    if (limit.dwCores == 1) return 13;
    if (limit.dwFamily == 6 || limit.dwFamily == 7) return 25;
    if (limit.dwFamily == 8 || limit.dwFamily == 16) return 35;
    return 18;
}

int CalcCpuLevelArm(const TCPULimit& limit) {
    const int group = limit.dwCores <= 1 ? 0 : (limit.dwCores <= 3 ? 1 : 2);
    for (int i = 0; i < 12; ++i) {
        if (limit.dwClock >= kArmClocks[i]) {
            const int score = kArmScores[group][i];
            // Integer halving rounds down: 65 without flags becomes 32.
            return limit.u64InstructionSet != 0 ? score : score / 2;
        }
    }
    return 0;
}

int CalcCpuLevel(const TCPULimit& limit, int type) {
    switch (type) {
        case kCpuLevelDesktop:
            return CalcCpuLevelMac(limit);
        case kCpuLevelIos:
            return CalcCpuLevelIos(limit);
        case kCpuLevelArm:
            return CalcCpuLevelArm(limit);
        default:
            return 18;
    }
}

void GetLocalCPUInfo(tagCPULimit& info) {
    CMacDevInfo device;
    info.dwClock = device.getCpuClockMHz();
    info.u64Family = device.getCpuTypeCode();
    info.dwCores = device.getCpuCnt();
    info.u64InstructionSet = 0;
    info.dwL2Cache = device.getCacheSize(2);
    info.dwL3Cache = device.getCacheSize(3);
    info.strBrand = device.getCpuBrand().c_str();
}

int GetCpuLevel() {
    tagCPULimit info;
    GetLocalCPUInfo(info);
    VYX_LOGI(
        LogWriter::kTag,
        "GetLocalCPUInfo. cpu clock = %u, cpu family = %llu, cpu number = %u, cpu instruction set = %llu, "
        "cpu name = %s.",
        info.dwClock, static_cast<unsigned long long>(info.u64Family), info.dwCores,
        static_cast<unsigned long long>(info.u64InstructionSet), info.strBrand.c_str());
    TCPULimit limit;
    limit.dwClock = info.dwClock;
    limit.dwFamily = static_cast<uint32_t>(info.u64Family);
    limit.dwCores = info.dwCores;
    limit.u64InstructionSet = info.u64InstructionSet;
    // At most kBrandSize - 1 bytes are copied into a zeroed array, so its last byte stays 0 and
    // strstr finds an end even for an overlong brand.
    std::strncpy(limit.szBrand, info.strBrand.c_str(), TCPULimit::kBrandSize - 1);
    return CalcCpuLevel(limit, kCpuLevelDesktop);
}
