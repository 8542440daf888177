#pragma once
// CPU description and the CPU score derived from it: clock, family, physical cores and brand give a
// score by the score table of the platform kind.
#include <cstdint>

#include "runtime/base/strutf8.h"

// CPU description as read from the machine.
struct tagCPULimit {
    uint32_t dwClock = 0;               // MHz
    uint64_t u64Family = 0;             // the CPU type code (x86-64 0x1000007, ARM64 0x100000C)
    uint32_t dwCores = 0;               // physical cores
    uint64_t u64InstructionSet = 0;     // always 0 here
    uint32_t dwL2Cache = 0;             // bytes
    uint32_t dwL3Cache = 0;             // bytes
    korvane::av::xp::strutf8 strBrand;  // brand text
};

// The input of the score functions.
struct TCPULimit {
    static constexpr int kBrandSize = 1024;  // brand bytes kept, terminator included
    uint32_t dwClock = 0;                    // MHz
    uint32_t dwFamily = 0;                   // low half of the family code
    uint32_t dwCores = 0;
    uint64_t u64InstructionSet = 0;
    char szBrand[kBrandSize] = {};
};

// Score kinds of CalcCpuLevel.
enum : int { kCpuLevelIos = 2, kCpuLevelArm = 4, kCpuLevelDesktop = 12 };

// Fills the description of this machine.
void GetLocalCPUInfo(tagCPULimit& info);
// Logs the description and scores it as a desktop CPU.
int GetCpuLevel();
// Desktop (12), iOS (2) or ARM (4) score; 18 for any other kind.
int CalcCpuLevel(const TCPULimit& limit, int type);
// Clock table score x core factor x brand factor / 100; 0 below 975 MHz.
int CalcCpuLevelMac(const TCPULimit& limit);
// 13 for one core; 25 for family 6 or 7; 35 for 8 or 16; else 18.
int CalcCpuLevelIos(const TCPULimit& limit);
// ARM table by core group and clock, halved without instruction-set flags; 0 below 400 MHz.
int CalcCpuLevelArm(const TCPULimit& limit);
